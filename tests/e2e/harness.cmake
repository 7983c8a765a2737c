# The end-to-end harness itself.
add_test(NAME e2e_harness
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_harness
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_harness PROPERTIES LABELS e2e TIMEOUT 120
  ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
