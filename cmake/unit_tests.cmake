# Each GoogleTest case of `target` as a unit test of its own. A test that hangs
# (a process left holding its output, say) fails after the timeout rather than
# holding the run.
function(ruri_unit_tests target)
  gtest_discover_tests(${target} PROPERTIES LABELS unit TIMEOUT 180 DISCOVERY_TIMEOUT 30)
endfunction()
