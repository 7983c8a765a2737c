#include "shell/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/main_thread.h"

namespace ruri::shell {
namespace {

// A page that finishes its calls only when the test says so.
class SlowPage : public PlatformWindow {
 public:
  const std::string& label() const override { return label_; }
  Status show() override { return {}; }
  Status unminimize() override { return {}; }
  Status set_focus() override { return {}; }
  Status hide() override { return {}; }
  bool is_visible() const override { return false; }
  Status call_function(const std::string&, const PageFunctionArguments& arguments,
                       std::function<void()> finished) override {
    received.push_back(arguments.front().second + ":" + arguments.back().second);
    unfinished.push_back(std::move(finished));
    return {};
  }

  void finish_all() {
    while (!unfinished.empty()) {
      auto finished = std::move(unfinished.front());
      unfinished.erase(unfinished.begin());
      finished();
    }
  }

  std::vector<std::string> received;
  std::vector<std::function<void()>> unfinished;

 private:
  std::string label_ = "main";
};

class CallingThreadIsMain : public MainThread {
 public:
  bool is_main_thread() const override { return true; }
  bool post(std::function<void()> task) override {
    task();
    return true;
  }
};

PageFunctionArguments event(const std::string& name, int payload) {
  return {{"event", name}, {"payload", std::to_string(payload)}};
}

TEST(WindowPageCalls, APageThatFallsBehindHoldsABoundedNumberAndEndsWithTheNewestOfEachEvent) {
  auto page = std::make_shared<SlowPage>();
  Window window(page, std::make_shared<CallingThreadIsMain>());
  const int flood = 10000;
  for (int i = 0; i < flood; ++i) ASSERT_TRUE(window.call_function("deliver", event(i % 2 ? "b" : "a", i)));

  ASSERT_EQ(page->received.size(), Window::kPageCallsOut);
  EXPECT_EQ(page->received.front(), "a:0");

  page->finish_all();
  // What was kept back comes once per event, newest payload, in the order the
  // events were first kept back.
  std::vector<std::string> after(page->received.begin() + Window::kPageCallsOut, page->received.end());
  EXPECT_EQ(after, (std::vector<std::string>{"a:" + std::to_string(flood - 2), "b:" + std::to_string(flood - 1)}));
  EXPECT_TRUE(page->unfinished.empty());
}

TEST(WindowPageCalls, APageThatKeepsUpGetsEveryCallInOrder) {
  auto page = std::make_shared<SlowPage>();
  Window window(page, std::make_shared<CallingThreadIsMain>());
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(window.call_function("deliver", event("snapshot", i)));
    expected.push_back("snapshot:" + std::to_string(i));
    if (i % 10 == 9) page->finish_all();
  }
  page->finish_all();
  EXPECT_EQ(page->received, expected);
}

}  // namespace
}  // namespace ruri::shell
