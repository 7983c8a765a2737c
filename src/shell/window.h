#pragma once
// A window of the shell, usable from any thread: requests made off the main
// thread are queued to the main loop and carried out there in order.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ruri::shell {

class MainThread;

// Named text arguments of a page function, in order; each text is valid UTF-8.
using PageFunctionArguments = std::vector<std::pair<std::string, std::string>>;

// The platform's window; every call happens on the main thread.
class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
  virtual bool is_visible() const = 0;
  // Calls a function with `body` in the window's page, its parameters named and
  // given by `arguments`. The same body is compiled once however often it is called.
  virtual Status call_function(const std::string& body, const PageFunctionArguments& arguments) = 0;
};

class Window {
 public:
  Window(std::shared_ptr<PlatformWindow> platform, std::shared_ptr<MainThread> main_thread)
      : platform_(std::move(platform)), main_thread_(std::move(main_thread)) {}

  const std::string& label() const { return platform_->label(); }
  Status show();
  Status unminimize();
  Status set_focus();
  Status hide();
  Status call_function(std::string body, PageFunctionArguments arguments);

 private:
  Status on_main(std::function<Status(PlatformWindow&)> request);

  std::shared_ptr<PlatformWindow> platform_;
  std::shared_ptr<MainThread> main_thread_;
};

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Resized,
  Moved,
  Focused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

struct WindowEvent {
  WindowEventKind kind;
  // Set for CloseRequested: refusing the close keeps the window.
  std::function<void()> prevent_close;
};

}  // namespace ruri::shell
