# One test per behaviour of the second start, so that they run side by side.
set(second_start_cases
  "hand_over:test_a_second_start_hands_over_its_link_and_shows_the_window"
  "crowd:test_a_crowd_of_idle_connections_costs_no_thread_each_and_the_next_hand_over_arrives"
  "time_limit:test_a_hand_over_is_cut_when_its_whole_time_is_up"
  "private_folder:test_without_a_runtime_folder_the_lock_and_socket_are_in_a_private_cache_folder")
foreach(second_start_case ${second_start_cases})
  string(REPLACE ":" ";" second_start_parts ${second_start_case})
  list(GET second_start_parts 0 second_start_name)
  list(GET second_start_parts 1 second_start_method)
  add_test(NAME e2e_second_start_${second_start_name}
    COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_second_start.SecondStart.${second_start_method}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_second_start_${second_start_name} PROPERTIES LABELS e2e TIMEOUT 300
    ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()
