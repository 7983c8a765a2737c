# The real program against a core sidecar that misbehaves.
add_test(NAME e2e_sidecar_faults
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_sidecar_faults
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_sidecar_faults PROPERTIES LABELS e2e TIMEOUT 600
  ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
