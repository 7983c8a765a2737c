#pragma once
// Seeing from outside that an end of a folder registry has begun.

#include <chrono>
#include <filesystem>

#include "common/folder_registry.h"
#include "support/comes_within.h"

namespace ruri::testing_support {

// Waits, at most a minute, until an end of `folders` has begun: from then on
// the registry makes nothing, so a maker that would fail is not even run.
inline bool end_began(FolderRegistry& folders) {
  return comes_within(std::chrono::seconds(60), [&] {
    return folders.make([] { return Result<std::filesystem::path>(make_error("open")); }).error() != "open";
  });
}

}  // namespace ruri::testing_support
