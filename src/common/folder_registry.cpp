#include "common/folder_registry.h"

#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace ruri {
namespace {

constexpr const char* kEnding = "the program is ending";
// A file made in a folder while it is removed (an installer being written out)
// fails the removal's last step; the next pass takes it.
constexpr int kRemovalPasses = 3;

void remove_folder(const std::filesystem::path& folder) {
  try {
    for (int pass = 0; pass < kRemovalPasses; ++pass) {
      std::error_code error;
      std::filesystem::remove_all(folder, error);
      if (!error) return;
    }
  } catch (const std::bad_alloc&) {
    // an ending process removes what it can
  }
}

}  // namespace

Result<std::filesystem::path> FolderRegistry::make(const Maker& maker) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return make_error(kEnding);
    ++making_;
  }
  std::optional<Result<std::filesystem::path>> made;
  try {
    made.emplace(maker());
  } catch (...) {
    (void)settle(nullptr);
    throw;
  }
  if (!*made) {
    (void)settle(nullptr);
    return make_error(made->error());
  }
  const char* refused = settle(&made->value());
  if (refused) {
    remove_folder(made->value());
    return make_error(refused);
  }
  return std::move(*made);
}

const char* FolderRegistry::settle(const std::filesystem::path* folder) {
  const char* refused = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --making_;
    if (folder && collected_) {
      refused = kEnding;
    } else if (folder) {
      try {
        folders_.push_back(*folder);
      } catch (const std::bad_alloc&) {
        refused = "not enough memory";
      }
    }
  }
  changed_.notify_all();
  return refused;
}

bool FolderRegistry::take_out(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) return false;
  std::erase(folders_, folder);
  return true;
}

void FolderRegistry::remove_all() {
  std::vector<std::filesystem::path> folders;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ending_) {
      // Another thread's end removes them; this one must not end the process first.
      changed_.wait_for(lock, wait_limit_, [&] { return removed_; });
      return;
    }
    ending_ = true;
    changed_.wait_for(lock, wait_limit_, [&] { return making_ == 0; });
    collected_ = true;
    folders.swap(folders_);
  }
  for (const auto& folder : folders) remove_folder(folder);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_ = true;
  }
  changed_.notify_all();
}

}  // namespace ruri
