// Copyright (c) Kestrix developers.
//
// EventRing: the single-producer ring that hands events from the I/O thread to the application's
// handler. Slots are numbered by sequence from 0; the producer publishes with a release store of
// its position, the consumer thread reads up to it, calls the handler for each event in order and
// then releases the slots with a release store of its own position. No lock anywhere.
//
// The consumer never sleeps: it spins, then yields, then looks again (AdaptiveWaitStrategy), so
// quiet streams cost one busy processor and busy ones pay no wake-up latency. When the ring is
// full the producer waits until the handler catches up (back pressure on the socket), unless the
// consumer has gone (its handler threw).
//
// The producer claims the next slot without waiting (try_claim()), writes the event there in
// place and commits it; a slot keeps the event of its last lap, so writing a tick over a tick is
// a copy of its fields. Committed events become visible to the consumer together at the next
// flush(), so that the consumer, and the cache line it watches, see one store for a group. While
// the ring is full, try_claim() gives nothing and the producer waits its own way (the I/O thread
// goes on serving its commands), telling full from gone by consumer_gone(). Each side writes its
// own position on a cache line of its own, and the producer keeps the last consumer position it
// read, looking again only when that one says the ring may be full: claiming a slot touches no
// line that the consumer writes.
//
//   while ((slot = ring.try_claim()) == nullptr) { if (ring.consumer_gone()) ...; wait; }
//   *slot = event;
//   ring.commit();
//   ring.flush();  // after the last event at hand
//
// A ring started without a thread (start_without_thread(), for tests) has its producer for its
// consumer: the producer hands the events over itself, in the same order, when the ring is full
// and at shutdown.
//
// The handler is the application's code, and it may fork. The ring runs it in one place, Handle(),
// for both consumers: the consumer thread's loop (Consume()) and a producer that hands over itself
// (HandOverPublished()). Each time the handler returns, or throws, Handle() asks whether it still
// runs in the process that made the ring; in a child made by fork inside the handler, the child's
// copy of the consumer leaves at once, touching nothing of the ring's: it frees no slot, logs
// nothing and waits for no one. The consumer thread's function then returns, and a child whose
// only thread it is ends, as a process whose last thread ends does (the C library's exit(0)); a
// producer that handed over gets no slot from try_claim() and, told by here(), leaves too. In a
// child the ring's shutdown() does nothing: its consumer thread is not there to join. The other
// places where the library runs a caller's code ask the same way when it returns: a
// cancellation's poll (direct/cancellation.h) and the Python signal handlers run while a call
// waits (the Python module's gil.h).

#ifndef KESTRIX_VELA_RING_H_
#define KESTRIX_VELA_RING_H_

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "log.h"
#include "process_bound.h"
#include "process_mark.h"
#include "result.h"
#include "spin_pause.h"
#include "vela/slot_array.h"
#include "vela/thread_starter.h"

namespace kestrix::vela {

struct AdaptiveWaitStrategy {
  uint32_t spin_iterations = 100;
  uint32_t yield_iterations = 10;
};

// The ring's capacity for a configured size: at least 64, rounded up to a power of two.
constexpr size_t ring_capacity(size_t requested) {
  constexpr size_t kMinimum = 64;
  return std::bit_ceil(requested < kMinimum ? kMinimum : requested);
}

// Apart by this much, two variables never share a cache line or a prefetched pair of lines.
inline constexpr size_t kCacheLinePair = 128;

template <typename T>
class EventRing {
 public:
  using Handler = std::function<void(const T&)>;
  // Asked, with the number of events committed so far, whether to hand them over now.
  using HandOverNow = std::function<bool(int64_t committed)>;

  // Makes a ring of ring_capacity(requested) slots and starts its consumer thread, named
  // `thread_name`, through `starter`; the thread calls `handler` once per published event, in
  // order, waiting between looks as `wait` says. A failed start is returned, and the handler is
  // never called.
  static Result<std::unique_ptr<EventRing>> start(size_t requested, AdaptiveWaitStrategy wait,
                                                  Handler handler, std::string thread_name,
                                                  const ThreadStarter& starter = start_thread) {
    std::unique_ptr<EventRing> ring(new EventRing(requested, std::move(handler)));
    EventRing* raw = ring.get();
    auto thread = std::make_unique<std::thread>();  // before the start, which must not be undone
    Result<std::thread> consumer = starter(thread_name, [raw, wait] { raw->Consume(wait); });
    if (!consumer.ok()) return std::move(consumer).error();
    *thread = std::move(consumer).value();
    ring->consumer_ = ProcessBound<std::thread>(std::move(thread));
    return ring;
  }

  // Makes a ring of ring_capacity(requested) slots without a consumer thread: its producer hands
  // the events over itself, on its own thread, whenever the ring looks full and at shutdown;
  // every event once, in order, as the thread would. For tests that drive many rings a second,
  // where a thread per ring would cost far more than their work. The ring asks `hand_over_now`,
  // if given, at each look when full: while it declines, the ring stays full, as behind a slow
  // consumer. Shutdown hands over regardless.
  static std::unique_ptr<EventRing> start_without_thread(size_t requested, Handler handler,
                                                         HandOverNow hand_over_now = nullptr) {
    std::unique_ptr<EventRing> ring(new EventRing(requested, std::move(handler)));
    ring->hand_over_now_ = std::move(hand_over_now);
    return ring;
  }

  // Shuts the ring down and waits for the consumer, which first handles every published event.
  // In a process made by fork it leaves the consumer thread, which is not there, as it is.
  ~EventRing() { shutdown(); }

  EventRing(const EventRing&) = delete;
  EventRing& operator=(const EventRing&) = delete;

  size_t capacity() const { return slots_.size(); }

  // Producer only. The next slot, for the producer to overwrite in place (it holds an event the
  // consumer is done with), without waiting: nullptr while the ring is full (then every event
  // committed so far is visible to the consumer, so that it can free room), once the consumer
  // has gone, and once the ring was shut down. A claimed slot counts for nothing until commit();
  // claimed again without a commit, it is the same slot.
  T* try_claim() {
    if (stopped_) return nullptr;
    const int64_t seq = next_;
    const int64_t wrap = seq - static_cast<int64_t>(slots_.size());
    if (consumed_seen_ < wrap) {
      // Full when last looked at: the consumer must see what is there, then free a slot.
      flush();
      CatchUp();
      if ((consumed_seen_ = consumed_.load(std::memory_order_acquire)) < wrap) return nullptr;
    }
    if (consumer_gone_.load(std::memory_order_acquire)) return nullptr;
    return &slots_.reach(static_cast<size_t>(seq) & mask_);
  }

  // Producer only. Commits the claimed slot: its event follows every event committed before.
  void commit() { ++next_; }

  // Producer only. Makes every event committed so far visible to the consumer.
  void flush() {
    if (flushed_ == next_) return;
    flushed_ = next_;
    published_.store(next_ - 1, std::memory_order_release);
  }

  // Producer only. Shuts the ring down at the next unpublished sequence and joins the consumer,
  // which hands every published event to the handler first. Later calls do nothing, and so does
  // a call in a process made by fork.
  void shutdown() {
    if (stopped_ || !made_.here()) return;
    flush();
    stopped_ = true;
    shutdown_at_.store(next_, std::memory_order_release);
    if (std::thread* consumer = ConsumerThread()) {
      consumer->join();
    } else if (!consumer_gone()) {
      HandOverPublished();
    }
  }

  // Whether the consumer has ended because its handler threw.
  bool consumer_gone() const { return consumer_gone_.load(std::memory_order_acquire); }

  // Whether the calling process made the ring. False in a process made by fork, also inside the
  // handler, where a producer that handed over itself finds no room and must leave at once.
  bool here() const { return made_.here(); }

 private:
  // A ring of ring_capacity(requested) slots with no consumer yet.
  EventRing(size_t requested, Handler handler)
      : slots_(ring_capacity(requested)), mask_(slots_.size() - 1), handler_(std::move(handler)) {}

  // The consumer thread's body. It returns once the ring is shut down, once the handler threw,
  // and, in a child made by fork inside the handler, as soon as the handler returns there.
  void Consume(AdaptiveWaitStrategy wait) {
    // Fixed from here on; read once, so that the consumer stays off the producer's lines.
    const T* const slots = &slots_[0];
    const size_t mask = mask_;
    int64_t next = 0;
    for (;;) {
      int64_t available = published_.load(std::memory_order_acquire);
      while (available < next) {
        if (shutdown_at_.load(std::memory_order_acquire) == next) return;
        for (uint32_t i = 0; i < wait.spin_iterations; ++i) spin_pause();
        for (uint32_t i = 0; i < wait.yield_iterations; ++i) std::this_thread::yield();
        spin_pause();
        available = published_.load(std::memory_order_acquire);
      }
      if (!HandOver(slots, mask, next, available)) return;
      next = available + 1;
    }
  }

  // The consumer thread; none for a ring without one, and none in a process made by fork.
  std::thread* ConsumerThread() const {
    Result<std::thread*> consumer = consumer_.get();
    return consumer.ok() ? *consumer : nullptr;
  }

  // Called on the producer's thread when the ring looks full, before it looks again. A ring
  // without a consumer thread hands the published events over here, when `hand_over_now_` agrees;
  // never in a process made by fork, where the events are the parent's.
  void CatchUp() {
    if (!made_.here() || ConsumerThread() != nullptr || consumer_gone()) return;
    if (!hand_over_now_ || hand_over_now_(next_)) HandOverPublished();
  }

  // On the producer's thread, for a ring without a consumer thread: every event published and
  // not yet handled, to the handler.
  void HandOverPublished() {
    HandOver(&slots_[0], mask_, consumed_.load(std::memory_order_relaxed) + 1,
             published_.load(std::memory_order_relaxed));
  }

  // Hands events `first` to `last` of `slots` to the handler, in order, then frees their slots;
  // false, freeing none, when the consumer ends (Handle()).
  bool HandOver(const T* slots, size_t mask, int64_t first, int64_t last) {
    for (int64_t seq = first; seq <= last; ++seq) {
      if (!Handle(slots[static_cast<size_t>(seq) & mask])) return false;
    }
    consumed_.store(last, std::memory_order_release);
    return true;
  }

  // The consumer's end of one event, and the one place that runs the handler: calls it and tells
  // whether the consumer goes on. False when it threw (the consumer has gone), and, whatever it
  // did, when it forked and this is the child: there the consumer leaves without a trace.
  bool Handle(const T& event) {
    try {
      handler_(event);
      return made_.here();
    } catch (const std::exception& e) {
      if (made_.here()) Abandon(e.what());
    } catch (...) {
      if (made_.here()) Abandon("unknown exception");
    }
    return false;
  }

  void Abandon(const std::string& what) {
    KX_LOG(kError, log::target::kVela, "event handler failed; no further events",
           {{"error", what}});
    consumer_gone_.store(true, std::memory_order_release);
  }

  // A published slot is overwritten in place a lap later, once the consumer has released it.
  // The producer reads these (and writes the array's count of slots made) at every claim.
  SlotArray<T> slots_;
  const size_t mask_;

  // The consumer's.
  alignas(kCacheLinePair) Handler handler_;
  HandOverNow hand_over_now_;  // only for a ring started without a consumer thread
  const ProcessMark made_;     // where the handler runs, for Handle() to ask again after each call

  // Producer side.
  alignas(kCacheLinePair) int64_t next_ = 0;
  int64_t flushed_ = 0;         // `next_` when `published_` was last stored
  int64_t consumed_seen_ = -1;  // `consumed_` when last read
  bool stopped_ = false;

  // Written by the producer at every flush.
  alignas(kCacheLinePair) std::atomic<int64_t> published_{-1};
  // Written by the consumer after every batch.
  alignas(kCacheLinePair) std::atomic<int64_t> consumed_{-1};
  // Written once each.
  alignas(kCacheLinePair) std::atomic<int64_t> shutdown_at_{std::numeric_limits<int64_t>::max()};
  std::atomic<bool> consumer_gone_{false};
  // None for a ring whose producer hands the events over.
  ProcessBound<std::thread> consumer_;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_RING_H_
