// Copyright (c) Kestrix developers.
//
// The channel that carries streaming events from the streaming client's consumer thread to
// next_event: first in first out, one sending end and one receiving end, each of which learns
// when the other has gone. Nothing here touches Python.
//
//   auto [sender, receiver] = MakeEventChannel(capacity);
//   sender.Send(event);         // waits while `capacity` events are queued
//   EventReceiver::Waiter waiter(receiver);
//   waiter.Take(deadline);      // the oldest event, or nothing on time-out/close
//
// The channel holds at most `capacity` events: a full channel makes Send wait until an event is
// taken, so that a consumer that falls behind slows the producer (and, through the event ring,
// the socket) instead of growing the queue. Before the producer's threads are joined, its owner
// calls ReleaseSender: from then on Send appends without waiting.
//
// Several threads may wait at once, each holding a Waiter (its place in line): each waits up to
// its own deadline, the earliest waiter is served first, and every event reaches exactly one of
// them, in publication order. A waiter's place belongs to the process that took it: a signal
// handler run between two Takes may fork, and in the child the channel, its lock and its other
// waiters are the parent's, whose consumer thread may have held the lock at the fork. There Take
// refuses, and the Waiter goes without touching the channel.
//
// TakeReady, for callers that take turns under a lock of their own (next_event's interpreter
// lock), moves a batch of queued events into the receiver's hand at once and serves the following
// calls from there without the channel's lock, so that a busy stream costs the receiving end one
// lock per batch instead of one per event. Events in hand still count against the capacity.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CHANNEL_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CHANNEL_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "event_convert.h"
#include "process_bound.h"
#include "result.h"

namespace kestrix::python {

namespace internal {

// The queued events, oldest first, in a ring of slots that doubles when full (a released sender
// may exceed the capacity), so that a steady stream allocates nothing.
class EventQueue {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void Push(BufferedEvent event);
  BufferedEvent Pop();  // requires !empty()
  // Moves the oldest `count` events to the back of `out`. Requires count <= size().
  void MoveTo(size_t count, EventQueue* out);

 private:
  std::vector<BufferedEvent> slots_;  // a power of two long, or empty
  size_t head_ = 0;
  size_t size_ = 0;
};

struct EventChannelState {
  std::mutex mu;
  std::condition_variable room;  // the sender waits here for room
  EventQueue events;
  // The condition variables of the Waits in line, oldest first: the waiter at position i may
  // take an event once more than i are queued, and is woken exactly when that becomes so.
  std::deque<std::condition_variable*> waiters;
  size_t capacity = 0;
  // Events in the receiver's hand when it last took the lock; they count against the capacity
  // until then, since the sender cannot see them served.
  size_t in_hand = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool sender_released = false;  // Send no longer waits for room
  bool sender_waiting = false;   // Send waits on `room`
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

  // The oldest event when one is in hand, or else when one is queued and no Waiter is in line;
  // never waits. Lets a caller that holds the interpreter lock serve an event that is already
  // there without releasing it. Takes a batch of queued events in hand at once; calls to
  // TakeReady must take turns under the caller's own lock. While events are in hand no Waiter is
  // in line (a Waiter joins only once TakeReady has found none), so they go first, in order.
  std::optional<BufferedEvent> TakeReady();

  // What Waiter::Take found: the event, or none when the deadline passed first or the channel is
  // closed (the sender has gone and every event has been taken).
  struct Taken {
    std::optional<BufferedEvent> event;
    bool closed = false;
  };

  // A caller's place in line for events, from its first try to take one until it gives up. It
  // keeps the receiver alive meanwhile.
  class Waiter {
   public:
    explicit Waiter(std::shared_ptr<EventReceiver> receiver);
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // Leaves the line; in a process made by fork, leaves the channel as it is.
    ~Waiter();

    // The oldest queued event once every earlier waiter has been served, waiting for it until
    // `deadline` (without limit when there is none); nothing when the deadline passes first, or
    // at once when the channel is closed. Error::Forked in a process made by fork.
    Result<Taken> Take(std::optional<Clock::time_point> deadline);

   private:
    class Place;
    ProcessBound<Place> place_;
  };

  // The deadline `timeout_ms` from now; none when the clock cannot represent it.
  static std::optional<Clock::time_point> DeadlineIn(uint64_t timeout_ms);

 private:
  friend std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel(size_t capacity);
  friend class EventReceiverTestPeer;  // test hooks count the events queued
  explicit EventReceiver(std::shared_ptr<internal::EventChannelState> state)
      : state_(std::move(state)),
        batch_(std::min(kMaxBatch, std::max<size_t>(1, state_->capacity / 4))) {}

  // A batch is small beside the capacity, so that the sender, which counts the events in hand,
  // keeps room to go on while they are served.
  static constexpr size_t kMaxBatch = 64;

  std::shared_ptr<internal::EventChannelState> state_;
  const size_t batch_;
  internal::EventQueue in_hand_;  // taken from the channel, not yet served; oldest first
};

// A channel that holds at most `capacity` events (at least one).
std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel(size_t capacity);

// The receiver slot of a client object: empty until a start, replaced by each successful start,
// emptied by stop_streaming. Used only with the interpreter lock held, as every method of the
// client is, so it needs no lock of its own and next_event reads it for nothing. A reader that
// waits without the interpreter lock takes its own reference first, so the slot can change while
// it waits; the receiver lives until the last reference goes.
class ReceiverSlot {
 public:
  const std::shared_ptr<EventReceiver>& Get() const { return receiver_; }
  void Set(std::shared_ptr<EventReceiver> receiver) { receiver_.swap(receiver); }
  // Releases the sender of the receiver in the slot, if any (EventReceiver::ReleaseSender).
  void ReleaseSender() const {
    if (receiver_ != nullptr) receiver_->ReleaseSender();
  }

 private:
  std::shared_ptr<EventReceiver> receiver_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CHANNEL_H_
