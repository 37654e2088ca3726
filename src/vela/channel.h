// Copyright (c) Kestrix developers.
//
// An unbounded channel with many senders and one receiver, the only way into the I/O thread.
// Each side learns when the other has gone: a send fails once the receiver is dropped, and the
// receiver sees "disconnected" once every sender is dropped and the queue is empty.
//
// The receiver looks far more often than anything is sent (the I/O thread looks after every
// frame), so a look that finds the queue empty takes no lock: two counters, changed under the
// lock, mirror the queue's length and the number of senders.

#ifndef KESTRIX_VELA_CHANNEL_H_
#define KESTRIX_VELA_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrix::vela {

template <typename T>
class Sender;
template <typename T>
class Receiver;

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

namespace internal {

template <typename T>
struct ChannelState {
  std::mutex mu;
  std::deque<T> queue;
  bool receiver_alive = true;
  // Written under `mu`; read without it by the receiver's look for an empty queue.
  std::atomic<size_t> queued{0};
  std::atomic<size_t> senders{1};
};

}  // namespace internal

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_ != nullptr) {
      std::lock_guard lock(state_->mu);
      state_->senders.fetch_add(1, std::memory_order_relaxed);
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value`; false (and `value` dropped) when the receiver has gone.
  bool send(T value) const {
    if (state_ == nullptr) return false;
    std::lock_guard lock(state_->mu);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    state_->queued.store(state_->queue.size(), std::memory_order_release);
    return true;
  }

  // Drops this sender now.
  void reset() {
    if (state_ == nullptr) return;
    {
      std::lock_guard lock(state_->mu);
      state_->senders.fetch_sub(1, std::memory_order_release);
    }
    state_.reset();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<internal::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  enum class Status { kValue, kEmpty, kDisconnected };

  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (state_ == nullptr) return;
    std::lock_guard lock(state_->mu);
    state_->receiver_alive = false;
    state_->queue.clear();
    state_->queued.store(0, std::memory_order_relaxed);
  }

  // Moves the oldest queued value into `*out` without waiting.
  Status try_recv(T* out) {
    // Nothing queued while a sender lives: the queue was empty at the first load (senders, once
    // all gone, never come back), so the answer is the one the lock would give.
    if (state_->queued.load(std::memory_order_acquire) == 0 &&
        state_->senders.load(std::memory_order_acquire) != 0) {
      return Status::kEmpty;
    }
    std::lock_guard lock(state_->mu);
    if (!state_->queue.empty()) {
      *out = std::move(state_->queue.front());
      state_->queue.pop_front();
      state_->queued.store(state_->queue.size(), std::memory_order_relaxed);
      return Status::kValue;
    }
    return state_->senders.load(std::memory_order_relaxed) == 0 ? Status::kDisconnected
                                                                : Status::kEmpty;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<internal::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<internal::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_CHANNEL_H_
