// Copyright (c) Kestrix developers.
//
// The process's gRPC runtime, and what a fork does to it. gRPC keeps threads of its own (timers,
// executors) and one poller whose epoll set and wake-up descriptor a child made by fork would
// share with its parent: a child that used them would take the parent's events, or wait for ever
// for timers that no longer run. gRPC's fork support stops those threads around a fork and gives
// the child a poller of its own, but only when it is on before gRPC starts, and only when no
// other thread is inside gRPC at the time (a call waiting for its answer): then it does nothing,
// and the child must not touch gRPC at all.
//
// So the runtime is started here, once, with fork support on, and kept for the process; the
// fork handlers are registered with it. Whatever is inside gRPC holds a GrpcUse; a child forked
// while one was held refuses every later use of gRPC at once.
//
//   start_grpc_runtime();
//   if (Result<void> usable = grpc_usable_here(); !usable.ok()) return ...;
//   const GrpcUse use;  // for as long as the call lasts

#ifndef KESTRIX_DIRECT_GRPC_RUNTIME_H_
#define KESTRIX_DIRECT_GRPC_RUNTIME_H_

#include "result.h"

namespace kestrix::direct {

// Starts gRPC for the rest of the process and registers the fork handlers, the first time only.
// Fork support and the "poll" poller are chosen unless GRPC_ENABLE_FORK_SUPPORT or
// GRPC_POLL_STRATEGY say otherwise; the variables are put back as they were once gRPC has read
// them. Thread-safe; call before any other use of gRPC.
void start_grpc_runtime();

// OK, or in a process forked while something was inside gRPC, Error::Transport saying so and
// naming the start methods that work instead.
Result<void> grpc_usable_here();

// Marks this thread's use of gRPC for its lifetime: a call, opening a channel, letting one go. A
// fork waits a moment after the last one ends, for gRPC's own threads to finish with it.
class GrpcUse {
 public:
  GrpcUse();
  ~GrpcUse();
  GrpcUse(const GrpcUse&) = delete;
  GrpcUse& operator=(const GrpcUse&) = delete;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_GRPC_RUNTIME_H_
