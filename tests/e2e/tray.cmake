# The tray service and the program's tray, against the tests' own tray host on a private bus.
if(NOT RURI_SYSTEM_PYTHON)
  find_program(RURI_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
endif()

add_executable(ruri_tray_probe ${CMAKE_CURRENT_LIST_DIR}/tray_probe.cpp)
target_link_libraries(ruri_tray_probe PRIVATE ruri_app PkgConfig::GIO)
target_include_directories(ruri_tray_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# Loaded into the program by a tray test: a stopped bus daemon goes on once the program flushes.
add_library(ruri_resume_on_flush SHARED ${CMAKE_CURRENT_LIST_DIR}/resume_on_flush.cpp)
target_link_libraries(ruri_resume_on_flush PRIVATE PkgConfig::GIO ${CMAKE_DL_LIBS})

add_test(NAME e2e_tray
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_tray
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_tray PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "RURI_TRAY_PROBE=$<TARGET_FILE:ruri_tray_probe>;RURI_RESUME_ON_FLUSH_LIBRARY=$<TARGET_FILE:ruri_resume_on_flush>;RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
