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
  // `finished` runs once on the main thread when the page is done with the call,
  // or at once when the call could not be handed to the page.
  virtual Status call_function(const std::string& body, const PageFunctionArguments& arguments,
                               std::function<void()> finished) = 0;
};

class Window {
 public:
  Window(std::shared_ptr<PlatformWindow> platform, std::shared_ptr<MainThread> main_thread);

  // Page calls handed to the page and not finished yet, at most.
  static constexpr size_t kPageCallsOut = 64;
  // What the page calls of one window share.
  struct PageCalls;

  const std::string& label() const { return platform_->label(); }
  Status show();
  Status unminimize();
  Status set_focus();
  Status hide();
  // Never waits. While kPageCallsOut calls are unfinished the call is kept back
  // instead, and a later call with the same body and first argument (an event of
  // the same name, whose payload is the newer whole state) takes its place: a page
  // that falls behind a flood gets the newest state, and memory stays bounded.
  Status call_function(std::string body, PageFunctionArguments arguments);
  // The page has gone (its web process ended): what it was handed no longer
  // counts against the bound, what was kept back for it is dropped, and a call
  // of the old page that reports its end later changes nothing.
  void forget_page_calls();

 private:
  Status on_main(std::function<Status(PlatformWindow&)> request);

  std::shared_ptr<PlatformWindow> platform_;
  std::shared_ptr<MainThread> main_thread_;
  std::shared_ptr<PageCalls> page_calls_;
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
