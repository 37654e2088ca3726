// Copyright (c) Kestrix developers.
//
// UnthreadedRing: an event ring with no consumer thread, for tests that drive the producer alone,
// many rings a second (a thread per ring would cost far more than their work). The producer hands
// the events to the handler itself, on its own thread, whenever the ring looks full and at
// shutdown: every event once, in order, laps and all, as the consumer thread would.
//
//   std::unique_ptr<vela::EventRing<Event>> ring = UnthreadedRing<Event>::make(64, handler);

#ifndef KESTRIX_TESTING_UNTHREADED_RING_H_
#define KESTRIX_TESTING_UNTHREADED_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "vela/ring.h"

namespace kestrix::testing {

template <typename T>
class UnthreadedRing final : public vela::EventRing<T> {
 public:
  using Handler = typename vela::EventRing<T>::Handler;

  static std::unique_ptr<vela::EventRing<T>> make(size_t requested, Handler handler) {
    return std::unique_ptr<vela::EventRing<T>>(new UnthreadedRing(requested, std::move(handler)));
  }

  // The events still published go to the handler here, while this ring is whole.
  ~UnthreadedRing() override { this->shutdown(); }

 private:
  UnthreadedRing(size_t requested, Handler handler)
      : vela::EventRing<T>(requested, vela::AdaptiveWaitStrategy{}, std::move(handler)) {}

  // Every event published and not yet handled, to the handler, on the producer's thread.
  void CatchUp() override {
    if (this->consumer_gone()) return;
    const int64_t available = this->published_.load(std::memory_order_relaxed);
    for (int64_t next = this->consumed_.load(std::memory_order_relaxed) + 1; next <= available;
         ++next) {
      if (!this->Handle(this->slots_[static_cast<size_t>(next) & this->mask_])) return;
    }
    this->consumed_.store(available, std::memory_order_relaxed);
  }
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_UNTHREADED_RING_H_
