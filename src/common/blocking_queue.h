#pragma once
// A FIFO queue that consumers wait on; once closed, consumers drain what is
// left and then get nothing. A queue given a capacity makes producers wait
// while the weights of the items queued reach it, so a fast producer cannot
// grow it without bound; a waiting producer goes on once the queue has drained
// to half, rather than item by item.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace ruri {

template <class T>
class BlockingQueue {
 public:
  BlockingQueue() = default;
  explicit BlockingQueue(size_t capacity) : capacity_(capacity) {}

  // Waits for room (an empty queue always takes the item, whatever its
  // weight). Returns false, dropping the item, once the queue is closed.
  bool push(T item, size_t weight = 1) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto fits = [&] { return closed_ || items_.empty() || queued_weight_ + weight <= capacity_; };
      if (!fits()) {
        ++waiting_producers_;
        room_.wait(lock, [&] {
          return closed_ || items_.empty() || (queued_weight_ + weight <= capacity_ && queued_weight_ <= capacity_ / 2);
        });
        --waiting_producers_;
      }
      if (closed_) return false;
      items_.push_back(Entry{std::move(item), weight});
      queued_weight_ += weight;
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the next item; nothing once the queue is closed and empty.
  std::optional<T> pop() {
    std::optional<T> item;
    bool wake_producers = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
      if (items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front().item));
      queued_weight_ -= items_.front().weight;
      items_.pop_front();
      wake_producers = waiting_producers_ > 0 && queued_weight_ <= capacity_ / 2;
    }
    if (wake_producers) room_.notify_all();
    return item;
  }

  // Wakes every waiter; later pushes are dropped.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  struct Entry {
    T item;
    size_t weight;
  };

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Entry> items_;
  size_t queued_weight_ = 0;
  size_t waiting_producers_ = 0;
  const size_t capacity_ = kUnbounded;
  bool closed_ = false;
};

}  // namespace ruri
