#pragma once
// The seam between the portable shell and the desktop platform. The platform
// build (chosen by CMake) provides make_platform().

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "config/app_context.h"
#include "shell/main_thread.h"
#include "shell/window.h"

namespace ruri::shell {

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
};

// What a platform window calls back into; every call happens on the main thread.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void handle_window_event(const std::string& label, WindowEvent event) = 0;
  // One message of the page's bridge; `reply` answers it once.
  virtual void handle_page_message(const std::string& label, const std::string& page_url, const std::string& message,
                                   std::function<void(bool resolved, const std::string& json_or_error)> reply) = 0;
  // A request for the page's own origin.
  virtual PageResponse serve_page(const std::string& uri) = 0;
  // Whether a window may go to `uri`. `opened_by_user` marks a link the user
  // followed or a new window the page asked for, which may leave for the browser.
  virtual bool allow_navigation(const std::string& label, const std::string& uri, bool opened_by_user) = 0;
  // A new document has replaced the window's page.
  virtual void handle_page_load(const std::string& label) = 0;
  // The window's page has gone with its web process; a new one is on its way.
  virtual void handle_page_ended(const std::string& label) = 0;
  // The script the page gets at document start.
  virtual std::string bridge_script() const = 0;
  // The window's icon in every size at hand, for the window manager to pick from.
  virtual std::vector<config::RgbaImage> window_icons() const { return {}; }
};

class Platform : public MainThread {
 public:
  // Connects to the desktop; fails when there is none.
  virtual Status initialize(const config::AppContext& context) = 0;
  virtual Result<std::shared_ptr<PlatformWindow>> create_window(const config::WindowSettings& settings,
                                                                PageHost& host) = 0;
  // Runs the event loop on the calling (main) thread until quit; returns the exit code.
  virtual int run_event_loop() = 0;
  virtual void quit_event_loop(int code) = 0;
};

std::shared_ptr<Platform> make_platform();

// The program's own executable, resolved by the system.
Result<std::filesystem::path> current_executable_path();

}  // namespace ruri::shell
