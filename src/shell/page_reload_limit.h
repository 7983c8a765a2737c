#pragma once
// How soon a page whose web process has ended is loaded again: at once a few
// times, then no more often than once an interval, so that a page that keeps
// taking its web process down cannot keep the machine busy. Header-only: the
// platform layer, linked after the portable shell, uses it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>

namespace ruri::shell {

class PageReloadLimit {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr size_t kAtOnce = 3;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kInterval{60};

  struct Decision {
    // How long to wait before loading the page again; zero for at once.
    Clock::duration delay{};
    // This decision is the first held back since the page last loaded freely.
    bool limit_starts = false;
  };

  // The web process has ended at `now`.
  Decision ended(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
    // A page that lived a whole interval after its last load is well again.
    if (limited_ && (recent_.empty() || now - recent_.back() >= kInterval)) {
      limited_ = false;
      recent_.clear();
    }
    if (!limited_ && recent_.size() < kAtOnce) return {};
    Decision decision;
    decision.limit_starts = !limited_;
    limited_ = true;
    decision.delay = std::max(Clock::duration::zero(), recent_.back() + kInterval - now);
    return decision;
  }

  // The page is being loaded again at `now`.
  void reloaded(Clock::time_point now) { recent_.push_back(now); }

 private:
  std::deque<Clock::time_point> recent_;
  bool limited_ = false;
};

}  // namespace ruri::shell
