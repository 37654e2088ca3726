// Copyright (c) Kestrix developers.
//
// QueuePool: the completion queues that one channel's calls run on, kept between calls, so that
// a call neither makes a queue nor shuts one down. Under gRPC's default poller (epoll1, gRPC 1.51)
// a tiny call from one Python thread costs a fifth less CPU with it (90 µs instead of 113) and
// those from 8 threads on one or four clients 4 to 12% less; under "poll", 0 to 8% less (medians
// of 16 paired rounds of bench/python/ab.py clients).
//
// A queue is leased by one call at a time and comes back when the lease ends, which must be once
// nothing of its call is in flight on it (its alarm may be: it stays with the queue). Idle queues
// stay until the pool goes, and each is drained as it goes (call_queue.h): there are never more
// than the calls that ran at once, which the request permits bound. A lease keeps its pool.
//
//   QueuePool::Lease queue = pool->Take();
//   ... operations on queue->get(), queue->Wait(...) until every one has come back ...
//   // the lease ends: the queue waits, with at most its alarm set, for the next call

#ifndef KESTRIX_DIRECT_QUEUE_POOL_H_
#define KESTRIX_DIRECT_QUEUE_POOL_H_

#include <memory>
#include <mutex>
#include <vector>

namespace kestrix::direct {

class CallQueue;

class QueuePool : public std::enable_shared_from_this<QueuePool> {
 public:
  // One queue, for one call, given back to its pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    CallQueue* operator->() const { return queue_.get(); }
    CallQueue& operator*() const { return *queue_; }

   private:
    friend class QueuePool;
    Lease(std::shared_ptr<QueuePool> pool, std::unique_ptr<CallQueue> queue);

    std::shared_ptr<QueuePool> pool_;
    std::unique_ptr<CallQueue> queue_;
  };

  // Make with std::make_shared: a lease keeps its pool.
  QueuePool();
  QueuePool(const QueuePool&) = delete;
  QueuePool& operator=(const QueuePool&) = delete;
  // Drains and closes the idle queues.
  ~QueuePool();

  // The queue used last, or a new one when none is idle. Thread-safe.
  Lease Take();

 private:
  void Give(std::unique_ptr<CallQueue> queue);

  std::mutex mutex_;
  std::vector<std::unique_ptr<CallQueue>> idle_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_QUEUE_POOL_H_
