# The real program when the dashboard's web process ends.
foreach(case the_page_comes_back_in_a_new_web_process a_web_process_that_keeps_ending_is_replaced_once_a_minute)
  add_test(NAME e2e_web_process_${case}
    COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_web_process.WebProcessEnds.test_${case}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_web_process_${case} PROPERTIES LABELS e2e TIMEOUT 400
    ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()
