// Copyright (c) Kestrix developers.

#include "direct/call_queue.h"

#include <grpc/support/time.h>

#include <algorithm>
#include <cstdint>

namespace kestrix::direct {

namespace {

// gRPC's time for `due` (a steady-clock time, or max: never).
gpr_timespec Deadline(CallQueue::Clock::time_point due) {
  if (due == CallQueue::Clock::time_point::max()) return gpr_inf_future(GPR_CLOCK_MONOTONIC);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(due - CallQueue::Clock::now());
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                      gpr_time_from_millis(std::max<int64_t>(left.count(), 0), GPR_TIMESPAN));
}

}  // namespace

CallQueue::~CallQueue() {
  if (alarm_set_) alarm_.Cancel();
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue_.Next(&tag, &ok)) {
  }
}

std::optional<CallQueue::Completion> CallQueue::Wait(Clock::time_point due) {
  const gpr_timespec deadline = Deadline(due);
  if (due != Clock::time_point::max() && !alarm_set_) {
    alarm_.Set(&queue_, deadline, &alarm_);
    alarm_set_ = true;
  }
  Completion got{nullptr, false};
  // SHUTDOWN only comes from the destructor, which no wait outlives.
  if (queue_.AsyncNext(&got.tag, &got.ok, deadline) != grpc::CompletionQueue::GOT_EVENT) {
    return std::nullopt;
  }
  if (got.tag == &alarm_) {
    alarm_set_ = false;
    return std::nullopt;
  }
  return got;
}

}  // namespace kestrix::direct
