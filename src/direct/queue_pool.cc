// Copyright (c) Kestrix developers.

#include "direct/queue_pool.h"

#include <grpcpp/completion_queue.h>
#include <unistd.h>

#include <utility>

#include "direct/grpc_runtime.h"

namespace kestrix::direct {

namespace {

// Ends a queue that has nothing in flight.
void Close(std::unique_ptr<grpc::CompletionQueue> queue) {
  const GrpcUse use;
  queue->Shutdown();
  void* tag;
  bool ok;
  while (queue->Next(&tag, &ok)) {
  }
  queue.reset();  // while the use holds
}

}  // namespace

QueuePool::Lease::Lease(std::shared_ptr<QueuePool> pool,
                        std::unique_ptr<grpc::CompletionQueue> queue)
    : pool_(std::move(pool)), queue_(std::move(queue)) {}

QueuePool::Lease::~Lease() {
  if (queue_ == nullptr) return;  // moved from
  if (pool_ != nullptr) {
    pool_->Give(std::move(queue_));
  } else {
    Close(std::move(queue_));
  }
}

QueuePool::QueuePool() : owner_(getpid()) {}

QueuePool::~QueuePool() {
  if (getpid() != owner_) {
    for (auto& queue : idle_) static_cast<void>(queue.release());
    return;
  }
  for (auto& queue : idle_) Close(std::move(queue));
}

QueuePool::Lease QueuePool::Take() {
  if (getpid() != owner_) return Lease(nullptr, std::make_unique<grpc::CompletionQueue>());
  std::unique_ptr<grpc::CompletionQueue> queue;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      queue = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (queue == nullptr) queue = std::make_unique<grpc::CompletionQueue>();
  return Lease(shared_from_this(), std::move(queue));
}

void QueuePool::Give(std::unique_ptr<grpc::CompletionQueue> queue) {
  const std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(queue));
}

}  // namespace kestrix::direct
