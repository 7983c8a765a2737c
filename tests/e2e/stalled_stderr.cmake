# The real program with a standard error that nobody reads.
add_test(NAME e2e_stalled_stderr
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_stalled_stderr
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_stalled_stderr PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
