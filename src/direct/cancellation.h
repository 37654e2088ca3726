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
//
// The thread that drives a call may also give it a poll: its own check, which the call's waits run
// on that thread at least every kPollInterval while they wait. A poll that returns false cancels
// the call, as Cancel would. No poll runs once the call is cancelled: one that raised an exception
// must not run the signal handlers again while the call winds down. This lets a thread that must
// answer to something else (signals) wait for the network itself instead of handing the call to
// another thread.
//
// A poll runs the caller's code, which may fork: the child then holds a copy of the wait, inside a
// call that is its parent's. So every wait runs it through run_caller_code (process_mark.h), and
// in any other process ends at once with Error::Forked, cancelling nothing.
//
// A Cancellation belongs to the process that made it, as its hooks do: in a process made by fork
// Cancel() raises only the child's copy of the flag and wakes nothing (the waits registered, and
// the lock a thread of the parent may have held at the fork, are the parent's), and a wait there
// registers no hook on it.

#ifndef KESTRIX_DIRECT_CANCELLATION_H_
#define KESTRIX_DIRECT_CANCELLATION_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "error.h"
#include "process_borrow.h"
#include "process_bound.h"
#include "process_mark.h"
#include "result.h"

namespace kestrix::direct {

class Cancellation {
  struct Registration;

 public:
  Cancellation() : registration_(std::make_unique<Registration>()) {}
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPollInterval{100};

  // Raises the flag and wakes the wait registered now, if any. Any thread; only the first call
  // acts.
  void Cancel() const {
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    Result<Registration*> registration = registration_.get();
    if (!registration.ok()) return;  // the parent's waits, and lock
    std::lock_guard lock((*registration)->mu);
    if ((*registration)->hook != nullptr) (*registration)->hook->wake_();
  }

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Sets (or, with an empty function, clears) the poll. Only by the thread that waits on the
  // call's behalf, between its waits: a call handed to another thread goes without one.
  void set_poll(std::function<bool()> poll) {
    poll_ = std::move(poll);
    poll_due_ = Clock::now() + kPollInterval;
  }

  // For the waits: when the poll is next due (never without one), and running it once it is due.
  // `cancellation` may be null.
  static Clock::time_point PollDue(const Cancellation* cancellation) {
    if (cancellation == nullptr || !cancellation->poll_ || cancellation->cancelled()) {
      return Clock::time_point::max();
    }
    return cancellation->poll_due_;
  }
  // Error::Forked: the poll forked and this is the child, where the wait must end at once and
  // touch nothing of the call (whatever the poll answered, nothing is cancelled).
  static Result<void> PollIfDue(const Cancellation* cancellation) {
    if (cancellation == nullptr || !cancellation->poll_ || cancellation->cancelled()) return {};
    const Clock::time_point now = Clock::now();
    if (now < cancellation->poll_due_) return {};
    cancellation->poll_due_ = now + kPollInterval;
    Result<bool> go_on = run_caller_code(cancellation->poll_);
    if (!go_on.ok()) return std::move(go_on).error();
    if (!*go_on) cancellation->Cancel();
    return {};
  }

  // The error of a call cancelled before it had an answer: the CANCELLED status that gRPC gives
  // a call it cancels.
  static Error CancelledError() { return Error::From(Status{kCancelledCode, "CANCELLED", {}}); }

  // Registers `wake` for its lifetime: Cancel() calls it, under the registration's lock, so it
  // must be quick and must not wait for the registering thread. When the flag is already raised,
  // `wake` runs at once. `cancellation` may be null, or another process's: then nothing is
  // registered. One hook at a time. A hook that goes in a process made by fork leaves the
  // registration, and its lock, to the parent.
  class Hook {
   public:
    Hook(const Cancellation* cancellation, std::function<void()> wake)
        : wake_(std::move(wake)), registration_(Register(cancellation)) {
      if (cancellation != nullptr && cancellation->cancelled()) wake_();
    }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    ~Hook() {
      if (Registration* registration = registration_.Return()) {
        std::lock_guard lock(registration->mu);
        registration->hook = nullptr;
      }
    }

   private:
    friend class Cancellation;

    // The registration of `cancellation`, this hook now in it; null for none.
    Registration* Register(const Cancellation* cancellation) {
      if (cancellation == nullptr) return nullptr;
      Result<Registration*> registration = cancellation->registration_.get();
      if (!registration.ok()) return nullptr;
      std::lock_guard lock((*registration)->mu);
      (*registration)->hook = this;
      return *registration;
    }

    std::function<void()> wake_;
    ProcessBorrow<Registration> registration_;
  };

 private:
  friend class CancellationTestPeer;  // tests hold the lock across a fork

  static constexpr int kCancelledCode = 1;

  // Who to wake: reached only in the process that made the cancellation.
  struct Registration {
    std::mutex mu;
    const Hook* hook = nullptr;  // guarded by mu
  };

  mutable std::atomic<bool> cancelled_{false};
  // The driving thread's own; never touched by another thread while it waits.
  std::function<bool()> poll_;
  mutable Clock::time_point poll_due_;
  ProcessBound<Registration> registration_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_CANCELLATION_H_
