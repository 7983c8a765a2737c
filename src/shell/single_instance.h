#pragma once
// One instance per user: a second start hands its working directory and
// arguments to the running instance and ends with exit code 0.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.h"

namespace ruri::shell {

struct HandOver {
  std::string working_directory;
  std::vector<std::string> arguments;  // the program path first
};

// "<directory>|<argument>|<argument>...": each argument preceded by "|", as UTF-8.
inline std::string encode_hand_over(const HandOver& hand_over) {
  std::string text = hand_over.working_directory;
  for (const std::string& argument : hand_over.arguments) text += "|" + argument;
  return text;
}

// Cut at every "|": the first piece is the directory, the rest are the arguments.
inline HandOver decode_hand_over(std::string_view text) {
  HandOver hand_over;
  size_t start = 0;
  size_t bar = text.find('|');
  hand_over.working_directory = std::string(text.substr(0, bar));
  while (bar != std::string_view::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    hand_over.arguments.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
  }
  return hand_over;
}

class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(AppHandle app, std::vector<std::string> arguments, std::string working_directory)>;

  explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }

  // The first start holds the lock and listens for hand-overs; a later one hands
  // over and ends the process with 0. A lock without a listener: run on as usual.
  Status initialize(AppHandle app) override;

 private:
  Callback callback_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace ruri::shell
