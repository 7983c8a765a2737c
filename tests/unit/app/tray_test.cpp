/*
 * Checks which tray icon and tray menu events bring the window forward. The App has one window,
 * and that window records every request and refuses each one. The platform runs posted tasks
 * inline and calls every thread the main one, so all requests are logged by the time a handler
 * returns. Each case expects exactly show, unminimize, set_focus in that order, or no request at
 * all.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "shell/app.h"
#include "support/recording_window.h"

using namespace ruri;
using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEvent;
using shell::TrayIconEventKind;

namespace {

// Runs each posted task inline, so no queue needs draining.
class InlinePlatform : public shell::Platform {
 public:
  std::vector<std::string> requests;
  Status initialize(const config::AppContext&) override { return {}; }
  // Every window is labelled "main" whatever its settings say, and all of them share the one
  // `requests` list.
  Result<std::shared_ptr<shell::PlatformWindow>> create_window(const config::WindowSettings&,
                                                               shell::PageHost&) override {
    // Every request fails, so that each one is seen to be asked for anyway.
    return std::shared_ptr<shell::PlatformWindow>(std::make_shared<testing_support::RecordingWindow>(
        "main", [this](const std::string&, const char* request) {
          requests.push_back(request);
          return Status(make_error("refused"));
        }));
  }
  int run_event_loop() override { return 0; }
  void quit_event_loop(int) override {}
  bool is_main_thread() const override { return true; }
  bool post(std::function<void()> task) override {
    task();
    return true;
  }
};

struct Fixture {
  std::shared_ptr<InlinePlatform> platform = std::make_shared<InlinePlatform>();
  std::shared_ptr<shell::App> app;
  // A single default WindowSettings entry means create_windows makes exactly one window. EXPECT is
  // used because ASSERT cannot be used inside a constructor.
  Fixture() {
    config::AppContext context;
    context.windows.push_back(config::WindowSettings{});
    app = std::make_shared<shell::App>(std::move(context), platform, std::vector<std::string>{},
                                       std::vector<std::unique_ptr<shell::Plugin>>{}, nullptr,
                                       std::vector<shell::WindowEventHandler>{});
    EXPECT_TRUE(app->create_windows().ok());
  }
};

// A refusal of show does not stop unminimize and set_focus from being asked for.
const std::vector<std::string> kShown = {"show", "unminimize", "set_focus"};

}  // namespace

TEST(TrayIconEvents, OnlyTheLeftReleaseShowsTheWindow) {
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"left up", {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {"left down", {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {"right up", {TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {"middle up", {TrayIconEventKind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
      {"left double click", {TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
      {"enter", {TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {"move", {TrayIconEventKind::Move, MouseButton::Left, MouseButtonState::Up}, false},
      {"leave", {TrayIconEventKind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps requests from one case out of the next one's list.
    Fixture f;
    // Only the app is given to the icon; its other three arguments are null.
    shell::TrayIcon icon(f.app, nullptr, nullptr, nullptr);
    app::handle_tray_icon_event(icon, c.event);
    EXPECT_EQ(f.platform->requests, c.shows ? kShown : std::vector<std::string>{}) << c.name;
  }
}

TEST(TrayMenuEvents, OnlyTheExactIdOpenShowsTheWindow) {
  const std::pair<const char*, bool> cases[] = {
      {"open", true}, {"Open", false}, {"open ", false}, {"", false}, {"close", false},
  };
  for (const auto& [id, shows] : cases) {
    Fixture f;
    // Ids are matched exactly: case, a trailing space and an empty id all fail to match.
    app::handle_tray_menu_event(f.app->handle(), shell::MenuEvent{id});
    EXPECT_EQ(f.platform->requests, shows ? kShown : std::vector<std::string>{}) << '"' << id << '"';
  }
}

TEST(TrayMenuEvents, WithoutTheWindowNothingHappens) {
  auto platform = std::make_shared<InlinePlatform>();
  // An empty AppContext, with create_windows never called, leaves no window for "open" to find.
  auto app = std::make_shared<shell::App>(config::AppContext{}, platform, std::vector<std::string>{},
                                          std::vector<std::unique_ptr<shell::Plugin>>{}, nullptr,
                                          std::vector<shell::WindowEventHandler>{});
  app::handle_tray_menu_event(app->handle(), shell::MenuEvent{"open"});
  EXPECT_TRUE(platform->requests.empty());
}
