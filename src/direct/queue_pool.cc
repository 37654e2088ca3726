// Copyright (c) Kestrix developers.

#include "direct/queue_pool.h"

#include <utility>

namespace kestrix::direct {

QueuePool::Lease::Lease(std::shared_ptr<QueuePool> pool, GrpcQueue queue)
    : pool_(std::move(pool)), queue_(std::move(queue)) {}

QueuePool::Lease::~Lease() {
  if (queue_ != nullptr) pool_->Give(std::move(queue_));  // else moved from
}

QueuePool::Lease QueuePool::Take() {
  GrpcQueue queue;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      queue = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (queue == nullptr) queue = make_queue();
  return Lease(shared_from_this(), std::move(queue));
}

void QueuePool::Give(GrpcQueue queue) {
  const std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(queue));
}

}  // namespace kestrix::direct
