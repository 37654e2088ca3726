// Copyright (c) Kestrix developers.

#include "direct/queue_pool.h"

#include <grpcpp/alarm.h>

#include <utility>

namespace kestrix::direct {

QueueAlarm::QueueAlarm() : alarm(std::make_unique<grpc::Alarm>()) {}
QueueAlarm::~QueueAlarm() = default;

QueuePool::Lease::Lease(std::shared_ptr<QueuePool> pool, Pooled queue)
    : pool_(std::move(pool)), queue_(std::move(queue)) {}

QueuePool::Lease::~Lease() {
  if (queue_.queue != nullptr) pool_->Give(std::move(queue_));  // else moved from
}

QueuePool::Lease QueuePool::Take() {
  Pooled queue;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      queue = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (queue.queue == nullptr) queue = {make_queue(), std::make_unique<QueueAlarm>()};
  return Lease(shared_from_this(), std::move(queue));
}

void QueuePool::Give(Pooled queue) {
  const std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(queue));
}

}  // namespace kestrix::direct
