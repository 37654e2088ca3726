// Copyright (c) Kestrix developers.

#include "event_channel.h"

#include <algorithm>

namespace kestrix::python {

EventSender::~EventSender() {
  if (state_ == nullptr) return;  // moved from
  {
    std::lock_guard lock(state_->mu);
    state_->sender_alive = false;
  }
  state_->changed.notify_all();
}

bool EventSender::Send(BufferedEvent event) const {
  internal::EventChannelState& s = *state_;
  {
    std::unique_lock lock(s.mu);
    s.changed.wait(lock, [&] {
      return !s.receiver_alive || s.sender_released || s.events.size() < s.capacity;
    });
    if (!s.receiver_alive) return false;
    s.events.push_back(std::move(event));
  }
  s.changed.notify_all();
  return true;
}

EventReceiver::~EventReceiver() {
  std::deque<BufferedEvent> dropped;  // released after the lock
  {
    std::lock_guard lock(state_->mu);
    state_->receiver_alive = false;
    dropped.swap(state_->events);
  }
  state_->changed.notify_all();  // a Send waiting for room returns
}

void EventReceiver::ReleaseSender() {
  {
    std::lock_guard lock(state_->mu);
    state_->sender_released = true;
  }
  state_->changed.notify_all();
}

size_t EventReceiver::queued() const {
  std::lock_guard lock(state_->mu);
  return state_->events.size();
}

EventReceiver::Wait::Wait(EventReceiver& receiver)
    : state_(*receiver.state_), ticket_([&] {
        std::lock_guard lock(state_.mu);
        state_.waiters.push_back(state_.next_ticket);
        return state_.next_ticket++;
      }()) {}

EventReceiver::Wait::~Wait() {
  {
    std::lock_guard lock(state_.mu);
    state_.waiters.erase(std::find(state_.waiters.begin(), state_.waiters.end(), ticket_));
  }
  // Positions have moved up: the next waiter may now take an event already queued.
  state_.changed.notify_all();
}

std::optional<BufferedEvent> EventReceiver::Wait::Take(std::optional<Clock::time_point> deadline) {
  internal::EventChannelState& s = state_;
  std::unique_lock lock(s.mu);
  // The waiter at position i takes an event once more than i are queued, so that the earliest
  // waiters are served first; once the sender has gone and nothing is left, every waiter returns.
  const auto ready = [&] {
    const auto position = static_cast<size_t>(
        std::find(s.waiters.begin(), s.waiters.end(), ticket_) - s.waiters.begin());
    return s.events.size() > position || (s.events.empty() && !s.sender_alive);
  };
  if (deadline.has_value()) {
    s.changed.wait_until(lock, *deadline, ready);
  } else {
    s.changed.wait(lock, ready);
  }
  if (s.events.empty() || !ready()) return std::nullopt;
  std::optional<BufferedEvent> event(std::move(s.events.front()));
  s.events.pop_front();
  lock.unlock();
  // Room for a waiting Send, and a new first event for the next waiter.
  s.changed.notify_all();
  return event;
}

bool EventReceiver::Wait::closed() const {
  std::lock_guard lock(state_.mu);
  return state_.events.empty() && !state_.sender_alive;
}

std::optional<EventReceiver::Clock::time_point> EventReceiver::DeadlineIn(uint64_t timeout_ms) {
  using std::chrono::milliseconds;
  const Clock::time_point now = Clock::now();
  const auto headroom =
      std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
  if (headroom <= 0 || timeout_ms >= static_cast<uint64_t>(headroom)) return std::nullopt;
  return now + milliseconds(static_cast<int64_t>(timeout_ms));
}

std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel(size_t capacity) {
  auto state = std::make_shared<internal::EventChannelState>();
  state->capacity = std::max<size_t>(1, capacity);
  return {EventSender(state), std::shared_ptr<EventReceiver>(new EventReceiver(state))};
}

}  // namespace kestrix::python
