// Copyright (c) Kestrix developers.

#include "direct/queue_pool.h"

#include <utility>

#include "direct/call_queue.h"

namespace kestrix::direct {

// The pool pointer kept here keeps the pool alive for as long as the lease exists, so Give in the
// destructor always has a pool to return to.
QueuePool::Lease::Lease(std::shared_ptr<QueuePool> pool, std::unique_ptr<CallQueue> queue)
    : pool_(std::move(pool)), queue_(std::move(queue)) {}

QueuePool::Lease::Lease(Lease&&) noexcept = default;

QueuePool::Lease::~Lease() {
  // A moved-from lease holds a null queue and returns nothing, so each queue goes back to the pool
  // exactly once.
  if (queue_ != nullptr) pool_->Give(std::move(queue_));  // else moved from
}

QueuePool::QueuePool() = default;
QueuePool::~QueuePool() = default;

QueuePool::Lease QueuePool::Take() {
  std::unique_ptr<CallQueue> queue;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      // The queue given back last is the one taken first.
      queue = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // The new queue is made after the lock is released, so other Take and Give calls do not wait on
  // its construction.
  if (queue == nullptr) queue = std::make_unique<CallQueue>();
  // shared_from_this only works while a std::shared_ptr owns the pool.
  return Lease(shared_from_this(), std::move(queue));
}

void QueuePool::Give(std::unique_ptr<CallQueue> queue) {
  const std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(queue));
}

}  // namespace kestrix::direct
