#pragma once
// A command request from a page, as the shell hands it to a handler.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace ruri::shell {

class CommandRequest {
 public:
  using Responder = std::function<void(bool resolved, const std::string& json_or_error)>;

  CommandRequest(std::string command, nlohmann::json args, AppHandle app, std::string window_label,
                 Responder responder)
      : command_(std::move(command)),
        args_(std::move(args)),
        app_(std::move(app)),
        window_label_(std::move(window_label)),
        responder_(std::move(responder)) {}

  const std::string& command() const { return command_; }
  // Always a JSON object; a page that passes nothing passes an empty one.
  const nlohmann::json& args() const { return args_; }
  const AppHandle& app() const { return app_; }
  const std::string& window_label() const { return window_label_; }

  // Answers once; later answers are ignored.
  void resolve(const nlohmann::ordered_json& value);
  void reject(const std::string& error);
  bool answered() const { return answered_; }

 private:
  std::string command_;
  nlohmann::json args_;
  AppHandle app_;
  std::string window_label_;
  Responder responder_;
  bool answered_ = false;
};

// Returns whether the handler took the request; a request it did not take is
// refused by the shell as not found.
using CommandHandler = std::function<bool(CommandRequest&)>;

}  // namespace ruri::shell
