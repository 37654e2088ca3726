// Copyright (c) Kestrix developers.

#include "direct/semaphore.h"

#include <algorithm>
#include <utility>

namespace kestrix::direct {

Semaphore::Permit::~Permit() {
  if (Semaphore* semaphore = semaphore_.Return()) semaphore->Return();
}

Semaphore::Semaphore(uint64_t permits) : available_(std::min(permits, kMaxPermits)) {}

Semaphore::Permit Semaphore::Acquire() { return *Acquire(nullptr); }

Result<Semaphore::Permit> Semaphore::Acquire(const Cancellation* cancel) {
  // Taking the lock before notifying: a waiter that saw no cancellation is then already waiting.
  const Cancellation::Hook hook(cancel, [this] {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  });
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->cancelled(); };
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_ticket_++;
  const auto served = [&] { return (ticket == now_serving_ && available_ > 0) || cancelled(); };
  while (!served()) {
    const Cancellation::Clock::time_point due = Cancellation::PollDue(cancel);
    if (due == Cancellation::Clock::time_point::max()) {
      cv_.wait(lock, served);
    } else if (!cv_.wait_until(lock, due, served)) {
      lock.unlock();  // the poll may cancel, and the hook takes the lock
      if (Result<void> polled = Cancellation::PollIfDue(cancel); !polled.ok()) {
        return std::move(polled).error();
      }
      lock.lock();
    }
  }
  if (cancelled()) {
    if (ticket == now_serving_) {
      Advance();
    } else {
      left_.insert(ticket);
    }
    lock.unlock();
    cv_.notify_all();  // the next in line may be served now
    return Cancellation::CancelledError();
  }
  --available_;
  Advance();
  // The next in line may find a permit free too.
  if (now_serving_ != next_ticket_ && available_ > 0) cv_.notify_all();
  return Permit(this);
}

void Semaphore::Advance() {
  ++now_serving_;
  while (!left_.empty() && *left_.begin() == now_serving_) {
    left_.erase(left_.begin());
    ++now_serving_;
  }
}

void Semaphore::Return() {
  {
    std::lock_guard lock(mu_);
    ++available_;
  }
  cv_.notify_all();
}

}  // namespace kestrix::direct
