add_executable(ruri_fault_probe ${CMAKE_CURRENT_LIST_DIR}/fault_probe.cpp)
target_link_libraries(ruri_fault_probe PRIVATE ruri_app ruri_icon_resource)

# The program built without its icon.
add_executable(zader-odor-desktop-noicon ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(zader-odor-desktop-noicon PRIVATE ruri_app ruri_no_icon_resource)
set_target_properties(ruri_fault_probe zader-odor-desktop-noicon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_test(NAME e2e_program_start
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_program_start
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_program_start PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
add_test(NAME e2e_start_conditions
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_start_conditions
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_start_conditions PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
