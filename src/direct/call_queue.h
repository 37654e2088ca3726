// Copyright (c) Kestrix developers.
//
// CallQueue: a completion queue that historical calls run on, one call at a time, and the alarm
// that ends a wait on it when the waiter's poll is due.
//
// gRPC keeps a pointer to whatever it is to complete on a queue (an operation's tag, an alarm)
// until the queue hands the completion back; gRPC's own timer thread may still be completing an
// alarm whose time has come. So nothing handed to gRPC may go before its completion has been taken
// from the queue, and the queue goes only once drained. Here that holds by construction:
// - the alarm is the queue's own, set only through it, and it goes with the queue: the queue
//   cancels it (it then completes at once, if it has not already), is shut down and drained of
//   every completion, the alarm's among them, and only then do the two go;
// - the operations of a call are the call's: a call leaves its queue only once each operation it
//   started has come back (service_client.cc), so the only completion an idle queue can still
//   deliver is its alarm's.
//
//   CallQueue queue;
//   ... start operations on queue.get() with their tags ...
//   while (!done) {
//     if (std::optional<CallQueue::Completion> got = queue.Wait(poll_due)) record(*got);
//     ... run the poll if it is due ...
//   }

#ifndef KESTRIX_DIRECT_CALL_QUEUE_H_
#define KESTRIX_DIRECT_CALL_QUEUE_H_

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <chrono>
#include <optional>

namespace kestrix::direct {

class CallQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // An operation that came back: its tag, and whether it succeeded.
  struct Completion {
    void* tag;
    bool ok;
  };

  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  // Cancels the alarm, shuts the queue down and takes every completion left on it, then lets both
  // go. Nothing but the alarm may be in flight on the queue.
  ~CallQueue();

  // Where operations are started.
  grpc::CompletionQueue* get() { return &queue_; }

  // Waits for the next operation to come back, or until `due` (max: no end), and gives the
  // operation, or nothing once `due` has come. gRPC restarts a wait that a signal interrupts with
  // its whole time-out, so in a process that keeps receiving signals a time-out alone would never
  // end the wait: the alarm ends it instead, whatever interrupts it. The alarm is set at most once
  // an interval: one that a call left set, due no later than an interval after it was set, ends
  // the next wait on the queue at most an interval late.
  std::optional<Completion> Wait(Clock::time_point due);

 private:
  grpc::CompletionQueue queue_;
  grpc::Alarm alarm_;       // its tag is its own address, which no operation's tag can be
  bool alarm_set_ = false;  // set, and its completion not yet taken from the queue
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_CALL_QUEUE_H_
