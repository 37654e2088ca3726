// Copyright (c) Kestrix developers.
//
// The channel that carries streaming events from the streaming client's consumer thread to
// next_event: unbounded, first in first out, one sending end and one receiving end, each of
// which learns when the other has gone. Nothing here touches Python.
//
//   auto [sender, receiver] = MakeEventChannel();
//   sender.Send(event);                        // never blocks; dropped once the receiver is gone
//   receiver->Receive(deadline);               // the oldest event, or nothing on time-out/close
//
// Several threads may wait in Receive at once: each waits up to its own deadline, the earliest
// waiter is served first, and every event reaches exactly one of them, in publication order.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CHANNEL_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "event_convert.h"

namespace kestrix::python {

namespace internal {

struct EventChannelState {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<BufferedEvent> events;
  std::deque<uint64_t> waiters;  // tickets of the Receive calls waiting, oldest first
  uint64_t next_ticket = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace internal

class EventReceiver;

class EventSender {
 public:
  EventSender(EventSender&&) noexcept = default;
  EventSender& operator=(EventSender&&) = delete;
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  // Closes the channel: waiting receivers return once the queue is empty.
  ~EventSender();

  // Queues `event`; false (the event dropped) when the receiver has gone.
  bool Send(BufferedEvent event) const;

 private:
  friend std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel();
  explicit EventSender(std::shared_ptr<internal::EventChannelState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<internal::EventChannelState> state_;
};

class EventReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  // Later sends are dropped; queued events are released.
  ~EventReceiver();

  // The oldest queued event, waiting for one until `deadline` (without limit when there is
  // none). Nothing when the deadline passes first, or when the sender has gone and every event
  // has been taken (then at once).
  std::optional<BufferedEvent> Receive(std::optional<Clock::time_point> deadline);

  // The deadline `timeout_ms` from now; none when the clock cannot represent it.
  static std::optional<Clock::time_point> DeadlineIn(uint64_t timeout_ms);

 private:
  friend std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel();
  explicit EventReceiver(std::shared_ptr<internal::EventChannelState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<internal::EventChannelState> state_;
};

std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel();

// The receiver slot of a client object: empty until a start, replaced by each successful start,
// emptied by stop_streaming. A reader takes its own reference, so the slot can change while it
// waits; the receiver lives until the last reference goes.
class ReceiverSlot {
 public:
  std::shared_ptr<EventReceiver> Get() const {
    std::lock_guard lock(mu_);
    return receiver_;
  }
  void Set(std::shared_ptr<EventReceiver> receiver) {
    std::shared_ptr<EventReceiver> old;  // released after the lock
    std::lock_guard lock(mu_);
    old = std::exchange(receiver_, std::move(receiver));
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<EventReceiver> receiver_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CHANNEL_H_
