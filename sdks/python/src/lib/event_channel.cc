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
  {
    std::lock_guard lock(state_->mu);
    if (!state_->receiver_alive) return false;
    state_->events.push_back(std::move(event));
  }
  state_->changed.notify_all();
  return true;
}

EventReceiver::~EventReceiver() {
  std::deque<BufferedEvent> dropped;  // released after the lock
  std::lock_guard lock(state_->mu);
  state_->receiver_alive = false;
  dropped.swap(state_->events);
}

std::optional<BufferedEvent> EventReceiver::Receive(std::optional<Clock::time_point> deadline) {
  internal::EventChannelState& s = *state_;
  std::unique_lock lock(s.mu);
  const uint64_t ticket = s.next_ticket++;
  s.waiters.push_back(ticket);
  // The waiter at position i takes an event once more than i are queued, so that the earliest
  // waiters are served first; once the sender has gone and nothing is left, every waiter returns.
  const auto ready = [&] {
    const auto position = static_cast<size_t>(
        std::find(s.waiters.begin(), s.waiters.end(), ticket) - s.waiters.begin());
    return s.events.size() > position || (s.events.empty() && !s.sender_alive);
  };
  if (deadline.has_value()) {
    s.changed.wait_until(lock, *deadline, ready);
  } else {
    s.changed.wait(lock, ready);
  }
  std::optional<BufferedEvent> event;
  if (!s.events.empty() && ready()) {
    event.emplace(std::move(s.events.front()));
    s.events.pop_front();
  }
  s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), ticket));
  lock.unlock();
  // Positions have moved up: the next waiter may now take an event already queued.
  s.changed.notify_all();
  return event;
}

std::optional<EventReceiver::Clock::time_point> EventReceiver::DeadlineIn(uint64_t timeout_ms) {
  using std::chrono::milliseconds;
  const Clock::time_point now = Clock::now();
  const auto headroom =
      std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
  if (headroom <= 0 || timeout_ms >= static_cast<uint64_t>(headroom)) return std::nullopt;
  return now + milliseconds(static_cast<int64_t>(timeout_ms));
}

std::pair<EventSender, std::shared_ptr<EventReceiver>> MakeEventChannel() {
  auto state = std::make_shared<internal::EventChannelState>();
  return {EventSender(state), std::shared_ptr<EventReceiver>(new EventReceiver(state))};
}

}  // namespace kestrix::python
