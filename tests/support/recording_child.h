#pragma once
// A real child process that records every byte written to its standard input.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/child_process.h"

namespace ruri::testing_support {

class RecordingChild {
 public:
  RecordingChild() {
    char folder[] = "/tmp/ruri-child-XXXXXX";
    folder_ = ::mkdtemp(folder);
    auto spawned = shell::SidecarCommand("/bin/sh").arg("-c").arg("exec cat > \"$0\"").arg(file()).spawn();
    if (spawned) {
      spawned_.emplace(std::move(spawned).value());
    }
  }
  ~RecordingChild() { std::filesystem::remove_all(folder_); }

  bool started() const { return spawned_.has_value(); }
  shell::Child take_child() { return std::move(spawned_->child); }
  shell::ChildEvents& events() { return spawned_->events; }
  std::string file() const { return (std::filesystem::path(folder_) / "stdin").string(); }

  // What has arrived so far, waiting up to `timeout` for at least `bytes` of it.
  std::string received(size_t bytes = 0, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::ifstream in(file(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      std::string text = content.str();
      if (text.size() >= bytes || std::chrono::steady_clock::now() > deadline) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::string folder_;
  std::optional<shell::SpawnedChild> spawned_;
};

}  // namespace ruri::testing_support
