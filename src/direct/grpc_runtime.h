// Copyright (c) Kestrix developers.
//
// The process's gRPC runtime, and what a fork does to it. gRPC keeps threads of its own (timers,
// executors, the poller's) that a child made by fork does not have, and connections that the
// child shares with its parent, TLS state included. Nothing of gRPC can work in such a child, and
// bringing its threads back there (gRPC's own fork support) lets them run the parent's
// connections. So gRPC's fork support stays off, and a process made by fork from one that had
// started gRPC never enters gRPC: nothing of gRPC runs there, and nothing touches the parent's
// connections, whatever the child does. A process that has not started gRPC forks children that
// start their own.
//
//   if (Result<void> usable = grpc_usable_here(); !usable.ok()) return ...;
//   start_grpc_runtime();

#ifndef KESTRIX_DIRECT_GRPC_RUNTIME_H_
#define KESTRIX_DIRECT_GRPC_RUNTIME_H_

#include <memory>

#include "result.h"

namespace grpc {
class CompletionQueue;
}  // namespace grpc

namespace kestrix::direct {

// OK, or in a process made by fork from one that had started gRPC (or from such a process's
// child), Error::Transport saying so and naming the start methods that work instead. No system
// call.
Result<void> grpc_usable_here();

// Starts gRPC for the rest of the process, the first time only. Thread-safe. Call it only where
// grpc_usable_here() is OK, before any other use of gRPC.
void start_grpc_runtime();

// A completion queue that, once nothing is in flight on it, is shut down and drained as it goes.
struct GrpcQueueCloser {
  void operator()(grpc::CompletionQueue* queue) const;
};
using GrpcQueue = std::unique_ptr<grpc::CompletionQueue, GrpcQueueCloser>;
GrpcQueue make_queue();

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_GRPC_RUNTIME_H_
