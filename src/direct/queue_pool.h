// Copyright (c) Kestrix developers.
//
// QueuePool: the completion queues that one channel's calls run on, kept between calls, so that
// a call neither makes a queue nor shuts one down. Under gRPC's default poller (epoll1, gRPC 1.51)
// a tiny call from one Python thread costs a fifth less CPU with it (90 µs instead of 113) and
// those from 8 threads on one or four clients 4 to 12% less; under "poll", 0 to 8% less (medians
// of 16 paired rounds of bench/python/ab.py clients).
//
// A queue is leased by one call at a time and comes back when the lease ends, which must be once
// nothing of its call is in flight on it. Idle queues stay until the pool goes: there are never
// more than the calls that ran at once, which the request permits bound.
//
//   QueuePool::Lease queue = pool->Take();
//   ... queue->AsyncNext(...) until every operation of the call has come back ...
//   // the lease ends: the queue waits, empty, for the next call

#ifndef KESTRIX_DIRECT_QUEUE_POOL_H_
#define KESTRIX_DIRECT_QUEUE_POOL_H_

#include <memory>
#include <mutex>
#include <vector>

#include "direct/grpc_runtime.h"

namespace kestrix::direct {

class QueuePool : public std::enable_shared_from_this<QueuePool> {
 public:
  // One queue, for one call, given back to its pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    grpc::CompletionQueue* get() const { return queue_.get(); }
    grpc::CompletionQueue* operator->() const { return queue_.get(); }

   private:
    friend class QueuePool;
    Lease(std::shared_ptr<QueuePool> pool, GrpcQueue queue);

    std::shared_ptr<QueuePool> pool_;
    GrpcQueue queue_;
  };

  // Make with std::make_shared: a lease keeps its pool. The idle queues are closed with it.
  QueuePool() = default;
  QueuePool(const QueuePool&) = delete;
  QueuePool& operator=(const QueuePool&) = delete;

  // The queue used last, or a new one when none is idle. Thread-safe.
  Lease Take();

 private:
  void Give(GrpcQueue queue);

  std::mutex mutex_;
  std::vector<GrpcQueue> idle_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_QUEUE_POOL_H_
