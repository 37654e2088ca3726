// Copyright (c) Kestrix developers.
//
// A counting semaphore that serves its waiters in arrival order. It bounds the historical calls in
// flight on one client: a call that finds every permit held waits, without a time limit, behind
// every call that began waiting before it. It is never closed: only a call that is cancelled while
// it waits leaves the queue without a permit.

#ifndef KESTRIX_DIRECT_SEMAPHORE_H_
#define KESTRIX_DIRECT_SEMAPHORE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "direct/cancellation.h"
#include "process_borrow.h"
#include "result.h"

namespace kestrix::direct {

class Semaphore {
 public:
  // The largest permit count a semaphore holds; larger requests are clamped to it.
  static constexpr uint64_t kMaxPermits = (uint64_t{1} << 61) - 1;

  // One permit, given back when the object goes, in the process that took it: in a process made
  // by fork the semaphore, and its lock, are the parent's.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* semaphore) : semaphore_(semaphore) {}

    ProcessBorrow<Semaphore> semaphore_;
  };

  explicit Semaphore(uint64_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits until this caller is first in line and a permit is free, then takes it.
  Permit Acquire();
  // The same, unless `cancel` (may be null) is raised first: then the caller leaves the queue,
  // whose later waiters move up, and gets Cancellation::CancelledError(). Error::Forked when the
  // cancellation's poll forked and this is the child: the wait ends at once, and the queue and
  // its lock, which are the parent's, are left alone.
  Result<Permit> Acquire(const Cancellation* cancel);

 private:
  friend class SemaphoreTestPeer;  // tests see the permits free and the callers waiting

  void Return();
  // Moves the line on by one, past the tickets of waiters that have left. Needs mu_.
  void Advance();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t available_;
  // Each waiter draws a ticket; the waiter holding `now_serving_` is the only one that may take
  // a permit, so permits go out in ticket order.
  uint64_t next_ticket_ = 0;
  uint64_t now_serving_ = 0;
  // Tickets after now_serving_ whose waiters were cancelled and left.
  std::set<uint64_t> left_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_SEMAPHORE_H_
