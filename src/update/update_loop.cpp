#include "update/update_loop.h"

#include <chrono>
#include <thread>

namespace ruri::update {

// Update attempts are not built yet: the thread only waits.
void run_update_loop(shell::AppHandle app) {
  (void)app;
  while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace ruri::update
