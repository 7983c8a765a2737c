# The shell's web view with a probe page: serving, policy, bridge, events,
# navigation and web storage in a real WebKitGTK window.
ruri_embed_assets(ruri_webview_fixture_assets ${CMAKE_CURRENT_LIST_DIR}/fixtures/webview webview_fixture_asset_table)
add_executable(ruri_webview_probe ${CMAKE_CURRENT_LIST_DIR}/webview_probe.cpp)
target_link_libraries(ruri_webview_probe PRIVATE ruri_shell ruri_icon_resource ruri_webview_fixture_assets)
set_target_properties(ruri_webview_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

foreach(scenario csp bridge events bound held_at_kill navigation storage)
  add_test(NAME e2e_webview_${scenario}
    COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_webview.WebView.test_${scenario}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_webview_${scenario} PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()

# What WebKitGTK does with unfinished page calls when the web process ends.
add_executable(ruri_web_engine_probe ${CMAKE_CURRENT_LIST_DIR}/web_engine_probe.cpp)
target_link_libraries(ruri_web_engine_probe PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3 nlohmann_json::nlohmann_json)
set_target_properties(ruri_web_engine_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME e2e_webview_engine_fails_held_calls
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_webview.WebView.test_engine_fails_held_calls
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_webview_engine_fails_held_calls PROPERTIES LABELS e2e TIMEOUT 120
  ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")

# scripts/bench: the first paint of a shown window, the program's beside a bare web view's.
add_executable(ruri_first_paint_probe ${PROJECT_SOURCE_DIR}/tests/bench/first_paint_probe.cpp)
target_link_libraries(ruri_first_paint_probe PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3 X11)
set_target_properties(ruri_first_paint_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_library(ruri_first_paint_today MODULE ${PROJECT_SOURCE_DIR}/tests/bench/first_paint_today.cpp)
target_link_libraries(ruri_first_paint_today PRIVATE PkgConfig::WEBKIT)
set_target_properties(ruri_first_paint_today PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
