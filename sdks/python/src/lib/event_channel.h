// Copyright (c) Kestrix developers.
//
// The channel that carries streaming events from the streaming client's consumer thread to
// next_event: first in first out, one sending end and one receiving end, each of which learns
// when the other has gone. Nothing here touches Python.
//
//   auto [sender, receiver] = MakeEventChannel(capacity);
//   sender.Send(event);             // waits while `capacity` events are queued
//   EventReceiver::Wait wait(*receiver);
//   wait.Take(deadline);            // the oldest event, or nothing on time-out/close
//
// The channel holds at most `capacity` events: a full channel makes Send wait until an event is
// taken, so that a consumer that falls behind slows the producer (and, through the event ring,
// the socket) instead of growing the queue. Before the producer's threads are joined, its owner
// calls ReleaseSender: from then on Send appends without waiting.
//
// Several threads may wait at once, each holding a Wait (its place in line): each waits up to its
// own deadline, the earliest waiter is served first, and every event reaches exactly one of them,
// in publication order.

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
  std::deque<uint64_t> waiters;  // tickets of the Waits in line, oldest first
  uint64_t next_ticket = 0;
  size_t capacity = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool sender_released = false;  // Send no longer waits for room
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

  // Queues `event`, first waiting while the channel is full, unless the sender was released.
  // False (the event dropped) when the receiver has gone.
  bool Send(BufferedEvent event) const;

 private:
  friend std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel(size_t capacity);
  explicit EventSender(std::shared_ptr<internal::EventChannelState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<internal::EventChannelState> state_;
};

class EventReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  // Later sends are dropped (a waiting one returns); queued events are released.
  ~EventReceiver();

  // From now on Send appends without waiting for room, and a Send waiting now goes on. Called
  // when a stop begins, before the producer's threads are joined.
  void ReleaseSender();

  // Events queued now.
  size_t queued() const;

  // A caller's place in line for events, from its first try to take one until it gives up.
  class Wait {
   public:
    explicit Wait(EventReceiver& receiver);
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait();

    // The oldest queued event once every earlier waiter has been served, waiting for it until
    // `deadline` (without limit when there is none). Nothing when the deadline passes first, or
    // when the channel is closed() (then at once).
    std::optional<BufferedEvent> Take(std::optional<Clock::time_point> deadline);

    // Whether the sender has gone and every event has been taken.
    bool closed() const;

   private:
    internal::EventChannelState& state_;
    const uint64_t ticket_;
  };

  // The deadline `timeout_ms` from now; none when the clock cannot represent it.
  static std::optional<Clock::time_point> DeadlineIn(uint64_t timeout_ms);

 private:
  friend std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel(size_t capacity);
  explicit EventReceiver(std::shared_ptr<internal::EventChannelState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<internal::EventChannelState> state_;
};

// A channel that holds at most `capacity` events (at least one).
std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel(size_t capacity);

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
  // Releases the sender of the receiver in the slot, if any (EventReceiver::ReleaseSender).
  void ReleaseSender() const {
    if (std::shared_ptr<EventReceiver> receiver = Get()) receiver->ReleaseSender();
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<EventReceiver> receiver_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CHANNEL_H_
