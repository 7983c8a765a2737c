#pragma once
// One instance per user: a second start hands its working directory and
// arguments to the running instance and ends with exit code 0.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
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

// The lock and the socket live in the user's runtime folder or, without one, in a
// folder of the user's own. This opens such a folder (creating it with mode 0700
// when it is missing) and returns its descriptor; an error unless what was opened
// is a folder of `owner` with mode 0700.
Result<int> open_private_folder(const std::filesystem::path& folder, unsigned owner);

class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(AppHandle app, std::vector<std::string> arguments, std::string working_directory)>;

  explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
  ~SingleInstancePlugin() override;
  std::string_view name() const override { return "single-instance"; }

  // The first start holds the lock and listens for hand-overs; a later one hands
  // over and ends the process with 0. A lock without a listener, or no private
  // folder for them: run on as an instance of its own. Needs no display.
  Status initialize(AppHandle app) override;

 private:
  Callback callback_;
  int folder_fd_ = -1;
  int lock_fd_ = -1;
  unsigned listen_source_ = 0;
};

}  // namespace ruri::shell
