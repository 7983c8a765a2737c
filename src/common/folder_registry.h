#pragma once
// Folders to remove when the process ends (folders_at_end.h holds the
// process's own). Once the end has begun the registry is closed: nothing more
// is made through it or taken out of it.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "common/result.h"

namespace ruri {

// How long an end waits for a folder still being made (a single mkdtemp, so
// only a stuck file system takes longer), and one end for another's removal.
inline constexpr std::chrono::milliseconds kFolderEndWaitLimit{500};

class FolderRegistry {
 public:
  using Maker = std::function<Result<std::filesystem::path>()>;

  explicit FolderRegistry(std::chrono::milliseconds wait_limit = kFolderEndWaitLimit) : wait_limit_(wait_limit) {}

  // Makes a folder with `maker` and registers it. The lock is not held while
  // `maker` runs; an end that begins meanwhile waits for it (within the limit)
  // and removes the folder too. Once the end has begun nothing is made; a folder
  // made after the end stopped waiting is removed here, and this fails.
  Result<std::filesystem::path> make(const Maker& maker);

  // Takes `folder` out, so that the end leaves it: its owner removes it, or a
  // program is started from it. False once the end has begun; the folder is
  // then the end's to remove, and nothing may start from it.
  bool take_out(const std::filesystem::path& folder);

  // Closes the registry and removes every folder in it. A second call, from any
  // thread, waits (within the limit) for the first one's removal instead.
  void remove_all();

 private:
  // Ends one maker's run; registers `folder` unless the end has taken its
  // folders already. What refused it, or nothing.
  const char* settle(const std::filesystem::path* folder);

  const std::chrono::milliseconds wait_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::filesystem::path> folders_;
  int making_ = 0;          // makers running outside the lock
  bool ending_ = false;     // the end has begun
  bool collected_ = false;  // the end has taken the folders it removes
  bool removed_ = false;    // and has removed them
};

}  // namespace ruri
