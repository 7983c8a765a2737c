/*
 * Carries out each Window request on the PlatformWindow on the main thread, either at once or by
 * posting it to the main loop. Page function calls are also bounded. PageCalls is shared under a
 * mutex by the calling threads and the main-thread completion callbacks. It counts calls handed to
 * the page and not finished, keeps back one call per kind once kPageCallsOut are out, and hands
 * the oldest kept-back call on each time the page finishes one. A page number, raised by
 * forget_page_calls, ties each completion to its page, so completions from an old page change
 * nothing.
 */
#include "shell/window.h"

#include "shell/main_thread.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace ruri::shell {

namespace {

struct PageCall {
  std::string body;
  PageFunctionArguments arguments;

  // Same kind means the same body and either no arguments on both, or an equal first name and
  // value pair. For example, body B with ("event", "tick") matches a later B with ("event",
  // "tick") whatever the other arguments are.
  bool same_kind(const PageCall& other) const {
    if (body != other.body || arguments.empty() != other.arguments.empty()) return false;
    return arguments.empty() || arguments.front() == other.arguments.front();
  }
};

}  // namespace

struct Window::PageCalls {
  std::mutex mutex;
  // Counts the pages the window has had; a call belongs to the page it was counted for.
  uint64_t page = 0;
  // Calls counted against kPageCallsOut: handed to the page, or posted to be handed, and not
  // finished yet.
  size_t out = 0;
  // One call of each kind at most, oldest kind first.
  std::vector<PageCall> kept_back;

  // Replacing in place keeps a kind's first position in the queue, so a kind updated often is not
  // pushed behind newer kinds. The list never grows beyond the number of distinct kinds.
  void keep_back(PageCall call) {
    for (PageCall& kept : kept_back) {
      if (kept.same_kind(call)) {
        kept = std::move(call);
        return;
      }
    }
    kept_back.push_back(std::move(call));
  }
};

namespace {

// On the main thread. When the page has finished a call, the oldest kept-back
// call takes its place.
void hand_to_page(const std::shared_ptr<Window::PageCalls>& calls, const std::shared_ptr<PlatformWindow>& window,
                  uint64_t page, PageCall call);

// A finished call either frees its slot or passes it to the oldest kept-back call, in which case
// out stays unchanged.
void page_call_finished(const std::shared_ptr<Window::PageCalls>& calls, const std::shared_ptr<PlatformWindow>& window,
                        uint64_t page) {
  std::optional<PageCall> next;
  {
    std::lock_guard<std::mutex> lock(calls->mutex);
    // A completion from an earlier page is ignored, because forget_page_calls already reset out.
    if (page != calls->page) return;
    if (calls->kept_back.empty()) {
      --calls->out;
    } else {
      next = std::move(calls->kept_back.front());
      calls->kept_back.erase(calls->kept_back.begin());
    }
  }
  // Handed on outside the lock: call_function may run finished at once, and that would re-enter
  // here and lock the mutex again.
  if (next) hand_to_page(calls, window, page, std::move(*next));
}

// The completion captures calls and window by shared_ptr, keeping both alive until the page is
// done, even if the Window goes first.
void hand_to_page(const std::shared_ptr<Window::PageCalls>& calls, const std::shared_ptr<PlatformWindow>& window,
                  uint64_t page, PageCall call) {
  (void)window->call_function(call.body, call.arguments,
                              [calls, window, page] { page_call_finished(calls, window, page); });
}

}  // namespace

Window::Window(std::shared_ptr<PlatformWindow> platform, std::shared_ptr<MainThread> main_thread)
    : platform_(std::move(platform)), main_thread_(std::move(main_thread)), page_calls_(std::make_shared<PageCalls>()) {}

// On the main thread this returns the request's own status; otherwise it returns only whether
// posting succeeded. The task copies platform_, so it does not depend on this Window surviving.
Status Window::on_main(std::function<Status(PlatformWindow&)> request) {
  if (main_thread_->is_main_thread()) return request(*platform_);
  auto platform = platform_;
  bool queued = main_thread_->post([platform, request = std::move(request)] { (void)request(*platform); });
  if (!queued) return make_error("the event loop has ended");
  return {};
}

Status Window::show() { return on_main([](PlatformWindow& w) { return w.show(); }); }
Status Window::unminimize() { return on_main([](PlatformWindow& w) { return w.unminimize(); }); }
Status Window::set_focus() { return on_main([](PlatformWindow& w) { return w.set_focus(); }); }
Status Window::hide() { return on_main([](PlatformWindow& w) { return w.hide(); }); }
Status Window::call_function(std::string body, PageFunctionArguments arguments) {
  uint64_t page;
  {
    std::lock_guard<std::mutex> lock(page_calls_->mutex);
    // When the bound is reached the call is kept back and reported as a success, although it has
    // not been sent.
    if (page_calls_->out >= kPageCallsOut) {
      page_calls_->keep_back(PageCall{std::move(body), std::move(arguments)});
      return {};
    }
    // The slot is taken before posting, so concurrent callers see it at once.
    ++page_calls_->out;
    page = page_calls_->page;
  }
  Status sent = on_main([calls = page_calls_, window = platform_, page,
                         call = PageCall{std::move(body), std::move(arguments)}](PlatformWindow&) mutable {
    {
      // Counted for a page that has gone by now: it is not handed to the next one.
      std::lock_guard<std::mutex> lock(calls->mutex);
      if (page != calls->page) return Status{};
    }
    hand_to_page(calls, window, page, std::move(call));
    return Status{};
  });
  // If posting failed, the slot is returned, but only for the same page, since forget_page_calls
  // has already zeroed out for a new one.
  if (!sent) {
    std::lock_guard<std::mutex> lock(page_calls_->mutex);
    if (page == page_calls_->page) --page_calls_->out;
  }
  return sent;
}

// The new page number turns pending completions, and queued tasks counted for the old page, into
// no-ops.
void Window::forget_page_calls() {
  std::lock_guard<std::mutex> lock(page_calls_->mutex);
  ++page_calls_->page;
  page_calls_->out = 0;
  page_calls_->kept_back.clear();
}

}  // namespace ruri::shell
