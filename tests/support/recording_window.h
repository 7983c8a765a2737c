/*
 * RecordingWindow turns every window request into one call of its Recorder, passing the window's
 * label and the request's name, and returns whatever status the recorder gives. call_function
 * folds its arguments into a JSON object appended to the request text, then calls `finished`
 * before returning, so a caller sees the call complete at once. is_visible always reports false.
 */
#pragma once
// A stand-in platform window that hands each request to a callback.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/window.h"

namespace ruri::testing_support {

class RecordingWindow : public shell::PlatformWindow {
 public:
  using Recorder = std::function<Status(const std::string& label, const char* request)>;
  RecordingWindow(std::string label, Recorder recorder) : label_(std::move(label)), recorder_(std::move(recorder)) {}
  const std::string& label() const override { return label_; }
  Status show() override { return recorder_(label_, "show"); }
  Status unminimize() override { return recorder_(label_, "unminimize"); }
  Status set_focus() override { return recorder_(label_, "set_focus"); }
  Status hide() override { return recorder_(label_, "hide"); }
  bool is_visible() const override { return false; }
  // Recorded as "call_function <body> <arguments as a JSON object>".
  Status call_function(const std::string& body, const shell::PageFunctionArguments& arguments,
                       std::function<void()> finished) override {
    // ordered_json keeps the names in the order the arguments give them, so the recorded text
    // compares stably.
    nlohmann::ordered_json named = nlohmann::ordered_json::object();
    for (const auto& [name, text] : arguments) named[name] = text;
    // The C string lives only until the recorder returns, so a recorder that keeps it must copy
    // it.
    Status recorded = recorder_(label_, ("call_function " + body + " " + named.dump()).c_str());
    finished();
    return recorded;
  }

 private:
  std::string label_;
  Recorder recorder_;
};

}  // namespace ruri::testing_support
