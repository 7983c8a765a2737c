#pragma once
// Waiting, bounded, for what a test checks, rather than sleeping for a guess.

#include <chrono>
#include <thread>

namespace ruri::testing_support {

// Waits until `condition` holds or `limit` has passed; whether it came.
template <class Rep, class Period, class Condition>
bool comes_within(std::chrono::duration<Rep, Period> limit, Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ruri::testing_support
