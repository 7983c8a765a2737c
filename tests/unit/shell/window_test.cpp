/*
 * Tests how Window paces calls into a page. SlowPage records each call and keeps its finished
 * callback until the test releases it, and the two MainThread doubles either run posted work at
 * once or queue it until run_all. At most kPageCallsOut calls are out at a time; beyond that,
 * calls are kept back with only the newest payload per event and are handed over as earlier calls
 * finish. forget_page_calls resets this count when the page's web process ends.
 */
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
    // Records "event:payload" from the first and last arguments, the order in which event() builds
    // them.
    received.push_back(arguments.front().second + ":" + arguments.back().second);
    unfinished.push_back(std::move(finished));
    return {};
  }

  void finish_all() {
    // Each callback is taken off the front before it runs, because finishing a call can make
    // Window hand the page a new one, which is pushed onto unfinished.
    while (!unfinished.empty()) {
      auto finished = std::move(unfinished.front());
      unfinished.erase(unfinished.begin());
      finished();
    }
  }

  // The calls handed to the page so far, each once.
  std::vector<std::function<void()>> take_unfinished() { return std::exchange(unfinished, {}); }

  std::vector<std::string> received;
  std::vector<std::function<void()>> unfinished;

 private:
  std::string label_ = "main";
};

class CallingThreadIsMain : public MainThread {
 public:
  bool is_main_thread() const override { return true; }
  // Runs the task at once, so Window's work happens inside call_function in the tests that use it.
  bool post(std::function<void()> task) override {
    task();
    return true;
  }
};

// Runs what is posted only when the test says so, as a busy main loop would.
class QueuedMain : public MainThread {
 public:
  bool is_main_thread() const override { return false; }
  bool post(std::function<void()> task) override {
    tasks.push_back(std::move(task));
    return true;
  }
  void run_all() {
    for (auto& task : std::exchange(tasks, {})) task();
  }
  std::vector<std::function<void()>> tasks;
};

PageFunctionArguments event(const std::string& name, int payload) {
  return {{"event", name}, {"payload", std::to_string(payload)}};
}

TEST(WindowPageCalls, APageThatFallsBehindHoldsABoundedNumberAndEndsWithTheNewestOfEachEvent) {
  auto page = std::make_shared<SlowPage>();
  Window window(page, std::make_shared<CallingThreadIsMain>());
  const int flood = 10000;
  // Even i sends "a" and odd i sends "b"; every call is accepted although the page finishes none.
  for (int i = 0; i < flood; ++i) ASSERT_TRUE(window.call_function("deliver", event(i % 2 ? "b" : "a", i)));

  ASSERT_EQ(page->received.size(), Window::kPageCallsOut);
  // The first call goes straight out.
  EXPECT_EQ(page->received.front(), "a:0");

  page->finish_all();
  // What was kept back comes once per event, newest payload, in the order the
  // events were first kept back.
  std::vector<std::string> after(page->received.begin() + Window::kPageCallsOut, page->received.end());
  // The newest even i is 9998 and the newest odd i is 9999. "a" comes first because the first
  // kept-back call has i equal to kPageCallsOut, 64, which is even.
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
    // Finishing every tenth call keeps fewer than the cap out, so nothing is merged and every
    // payload arrives in order.
    if (i % 10 == 9) page->finish_all();
  }
  page->finish_all();
  EXPECT_EQ(page->received, expected);
}

// When the page's web process ends, the engine may report the calls it held as
// finished before it says so, after it, or never.
TEST(WindowPageCalls, APageThatEndsLeavesNothingCountedForTheNextOne) {
  enum class OldCallsEnd { BeforeThePageIsForgotten, AfterIt, Never };
  for (OldCallsEnd order : {OldCallsEnd::BeforeThePageIsForgotten, OldCallsEnd::AfterIt, OldCallsEnd::Never}) {
    SCOPED_TRACE(static_cast<int>(order));
    auto page = std::make_shared<SlowPage>();
    Window window(page, std::make_shared<CallingThreadIsMain>());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(window.call_function("deliver", event(i % 2 ? "b" : "a", i)));
    ASSERT_EQ(page->received.size(), Window::kPageCallsOut);
    // The old page's callbacks are taken out so that the test decides when, or whether, they run.
    std::vector<std::function<void()>> old_calls = page->take_unfinished();
    if (order == OldCallsEnd::BeforeThePageIsForgotten) {
      for (auto& finished : old_calls) finished();
      // What was kept back went to the dying page too; it fails there at once.
      for (auto& finished : page->take_unfinished()) finished();
    }
    window.forget_page_calls();
    size_t before = page->received.size();

    // Fills the new page's full share with distinct events, c0 through c63.
    for (int i = 0; i < static_cast<int>(Window::kPageCallsOut); ++i) {
      ASSERT_TRUE(window.call_function("deliver", event("c" + std::to_string(i), i)));
    }
    // Old completions that arrive after forget_page_calls must not free slots for the new page; if
    // they did, "d" would be handed over at once and handed would exceed the cap.
    if (order == OldCallsEnd::AfterIt) {
      for (auto& finished : old_calls) finished();
    }
    ASSERT_TRUE(window.call_function("deliver", event("d", 0)));
    std::vector<std::string> handed(page->received.begin() + static_cast<long>(before), page->received.end());
    ASSERT_EQ(handed.size(), Window::kPageCallsOut) << "the new page gets a full share, and no more";
    EXPECT_EQ(handed.back(), "c63:63");

    page->finish_all();
    handed.assign(page->received.begin() + static_cast<long>(before), page->received.end());
    EXPECT_EQ(handed.back(), "d:0");
    // Once all calls finish, exactly one more call, "d", has been handed over; anything kept back
    // from the old flood would add more.
    EXPECT_EQ(handed.size(), Window::kPageCallsOut + 1) << "something kept back for the old page reached the new one";
  }
}

TEST(WindowPageCalls, ACallQueuedForAPageThatHasEndedIsNotHandedToTheNextOne) {
  auto page = std::make_shared<SlowPage>();
  auto main = std::make_shared<QueuedMain>();
  Window window(page, main);
  // With QueuedMain the call is only posted, and forget_page_calls runs before the main loop does,
  // so the queued call is dropped and the page gets nothing.
  ASSERT_TRUE(window.call_function("deliver", event("snapshot", 1)));
  window.forget_page_calls();
  main->run_all();
  EXPECT_TRUE(page->received.empty());

  // kPageCallsOut + 1 calls: the page must get exactly kPageCallsOut, fewer if the dropped call
  // still held a slot, more if no limit applied.
  for (int i = 0; i < static_cast<int>(Window::kPageCallsOut) + 1; ++i) {
    ASSERT_TRUE(window.call_function("deliver", event("e" + std::to_string(i), i)));
  }
  main->run_all();
  EXPECT_EQ(page->received.size(), Window::kPageCallsOut) << "the dropped call still counted, or nothing did";
  page->finish_all();
}

}  // namespace
}  // namespace ruri::shell
