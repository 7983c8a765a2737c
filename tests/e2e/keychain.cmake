add_test(NAME e2e_keychain
  COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_keychain
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_keychain PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")

# Keychain reads against the tests' own Secret Service, which its main starts
# on the private bus in place of a keyring daemon.
add_executable(keychain_stand_in_tests ${CMAKE_CURRENT_LIST_DIR}/keychain/keychain_stand_in_test.cpp)
target_link_libraries(keychain_stand_in_tests PRIVATE keychain_test_support ruri_icon_resource)
target_compile_definitions(keychain_stand_in_tests PRIVATE RURI_SYSTEM_PYTHON="${RURI_SYSTEM_PYTHON}"
  RURI_STAND_IN_SECRET_SERVICE="${CMAKE_CURRENT_LIST_DIR}/keychain/stand_in_secret_service.py")
gtest_discover_tests(keychain_stand_in_tests PROPERTIES LABELS e2e TIMEOUT 60 DISCOVERY_TIMEOUT 30)
