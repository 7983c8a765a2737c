# The real program against a core sidecar that misbehaves, and how every end
# reports the sidecar's end; one test per class, so that they run side by side.
foreach(sidecar_faults_case SidecarFaults EveryEndReportsTheSidecarsEnd)
  add_test(NAME e2e_sidecar_faults_${sidecar_faults_case}
    COMMAND ${RURI_SYSTEM_PYTHON} -m unittest -v test_sidecar_faults.${sidecar_faults_case}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_sidecar_faults_${sidecar_faults_case} PROPERTIES LABELS e2e TIMEOUT 600
    ENVIRONMENT "RURI_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()
