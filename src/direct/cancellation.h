// Copyright (c) Kestrix developers.
//
// Cancellation: a flag that another thread raises to end a historical call early. The call's
// waits look at it: the wait for a permit leaves the semaphore's queue, and a gRPC call under way
// is cancelled, so the call ends promptly with an error instead of running to its answer.
//
//   Cancellation cancel;
//   worker: client.stock_history_eod("AAPL", d1, d2, &cancel);   // ends early once cancelled
//   other thread: cancel.Cancel();
//
// A wait that can be cancelled registers how to wake it with a Hook for as long as it waits.

#ifndef KESTRIX_DIRECT_CANCELLATION_H_
#define KESTRIX_DIRECT_CANCELLATION_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "error.h"

namespace kestrix::direct {

class Cancellation {
 public:
  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Raises the flag and wakes the wait registered now, if any. Any thread; only the first call
  // acts.
  void Cancel() {
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(mu_);
    if (wake_ != nullptr) (*wake_)();
  }

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // The error of a call cancelled before it had an answer: the CANCELLED status that gRPC gives
  // a call it cancels.
  static Error CancelledError() { return Error::From(Status{kCancelledCode, "CANCELLED", {}}); }

  // Registers `wake` for its lifetime: Cancel() calls it, under the hook's lock, so it must be
  // quick and must not wait for the registering thread. When the flag is already raised, `wake`
  // runs at once. `cancellation` may be null: then nothing is registered. One hook at a time.
  class Hook {
   public:
    Hook(const Cancellation* cancellation, std::function<void()> wake)
        : cancellation_(cancellation), wake_(std::move(wake)) {
      if (cancellation_ == nullptr) return;
      std::lock_guard lock(cancellation_->mu_);
      cancellation_->wake_ = &wake_;
      if (cancellation_->cancelled()) wake_();
    }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    ~Hook() {
      if (cancellation_ == nullptr) return;
      std::lock_guard lock(cancellation_->mu_);
      cancellation_->wake_ = nullptr;
    }

   private:
    const Cancellation* cancellation_;
    std::function<void()> wake_;
  };

 private:
  static constexpr int kCancelledCode = 1;

  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  mutable const std::function<void()>* wake_ = nullptr;  // guarded by mu_
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_CANCELLATION_H_
