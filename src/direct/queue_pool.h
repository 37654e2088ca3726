// Copyright (c) Kestrix developers.
//
// QueuePool: the completion queues that one channel's calls run on, kept between calls, so that
// a call neither makes a queue nor shuts one down. Under gRPC's default poller (epoll1, gRPC 1.51)
// a tiny call from one Python thread costs a fifth less CPU with it (90 µs instead of 113) and
// those from 8 threads on one or four clients 4 to 12% less; under "poll", 0 to 8% less (medians
// of 16 paired rounds of bench/python/ab.py clients).
//
// A queue is leased by one call at a time and comes back when the lease ends, which must be once
// nothing of its call is in flight on it but the queue's alarm. Idle queues stay until the pool
// goes: there are never more than the calls that ran at once, which the request permits bound.
//
//   QueuePool::Lease queue = pool->Take();
//   ... queue->AsyncNext(...) until every operation of the call has come back ...
//   // the lease ends: the queue waits, with at most its alarm set, for the next call

#ifndef KESTRIX_DIRECT_QUEUE_POOL_H_
#define KESTRIX_DIRECT_QUEUE_POOL_H_

#include <memory>
#include <mutex>
#include <vector>

#include "direct/grpc_runtime.h"

namespace grpc {
class Alarm;
}  // namespace grpc

namespace kestrix::direct {

// A queue's alarm, which wakes a wait on the queue when the waiter's poll is due
// (service_client.cc). It stays with its queue, so that a call need not wait for it to come back:
// one still set when a call ends completes for the queue's next call, or is drained with the queue
// when the pool goes.
struct QueueAlarm {
  QueueAlarm();
  QueueAlarm(const QueueAlarm&) = delete;
  QueueAlarm& operator=(const QueueAlarm&) = delete;
  ~QueueAlarm();

  std::unique_ptr<grpc::Alarm> alarm;
  bool set = false;  // set, and its completion not yet taken from the queue
};

class QueuePool : public std::enable_shared_from_this<QueuePool> {
  // A queue and its alarm, which goes first: a set alarm completes on its queue as it goes.
  struct Pooled {
    GrpcQueue queue;
    std::unique_ptr<QueueAlarm> alarm;
  };

 public:
  // One queue, for one call, given back to its pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    grpc::CompletionQueue* get() const { return queue_.queue.get(); }
    grpc::CompletionQueue* operator->() const { return queue_.queue.get(); }
    QueueAlarm& alarm() const { return *queue_.alarm; }

   private:
    friend class QueuePool;
    Lease(std::shared_ptr<QueuePool> pool, Pooled queue);

    std::shared_ptr<QueuePool> pool_;
    Pooled queue_;
  };

  // Make with std::make_shared: a lease keeps its pool. The idle queues are closed with it.
  QueuePool() = default;
  QueuePool(const QueuePool&) = delete;
  QueuePool& operator=(const QueuePool&) = delete;

  // The queue used last, or a new one when none is idle. Thread-safe.
  Lease Take();

 private:
  void Give(Pooled queue);

  std::mutex mutex_;
  std::vector<Pooled> idle_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_QUEUE_POOL_H_
