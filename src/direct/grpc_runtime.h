// Copyright (c) Kestrix developers.
//
// The process's gRPC runtime, and what a fork does to it. gRPC keeps threads of its own (timers,
// executors) and a poller whose descriptors a child made by fork would share with its parent.
// gRPC's fork support stops those threads around a fork and gives the child a poller of its own,
// but only when it is on before gRPC starts, and only when nothing is inside gRPC at the time (a
// call waiting for its answer): then it does nothing, and the child must not touch gRPC at all.
// The threads it restarts in a child go on servicing the connections the parent had, so those are
// taken from the child first (parent_connections.h).
//
// So the runtime is started here, once, with fork support on, and kept for the process; the
// fork handlers are registered with it. Each gRPC object of ours is made, and let go, through
// this file: a GrpcChannel, a GrpcQueue, and a GrpcUse held by a call for its lifetime. A child
// forked while one of them was inside gRPC refuses every later use of gRPC at once.
//
//   choose_grpc_settings();          // at the host program's start, if it can
//   start_grpc_runtime();
//   if (Result<void> usable = grpc_usable_here(); !usable.ok()) return ...;
//   const GrpcUse use;               // for as long as a call lasts

#ifndef KESTRIX_DIRECT_GRPC_RUNTIME_H_
#define KESTRIX_DIRECT_GRPC_RUNTIME_H_

#include <memory>

#include "result.h"

namespace grpc {
class Channel;
class CompletionQueue;
}  // namespace grpc

namespace kestrix::direct {

// Sets gRPC's own variables for its start, once, where the user has not set them: fork support
// on (GRPC_ENABLE_FORK_SUPPORT=1) and the "poll" poller (GRPC_POLL_STRATEGY=poll). They stay set,
// so the process's children and other libraries see them too. Setting the environment is unsafe
// while another thread may read it: call this where no thread runs yet, as early as the host
// allows (the Python module does at import); start_grpc_runtime() calls it too, as a last resort.
void choose_grpc_settings();

// Starts gRPC for the rest of the process and registers the fork handlers, the first time only.
// Thread-safe; call before any other use of gRPC.
void start_grpc_runtime();

// OK, or in a process forked while something was inside gRPC, Error::Transport saying so and
// naming the start methods that work instead.
Result<void> grpc_usable_here();

// Counts, for its lifetime, something of ours inside gRPC: a call (whichever thread drives it),
// making or letting go of a channel or a completion queue. A fork that finds one refuses gRPC in
// the child.
class GrpcUse {
 public:
  GrpcUse();
  ~GrpcUse();
  GrpcUse(const GrpcUse&) = delete;
  GrpcUse& operator=(const GrpcUse&) = delete;
};

// A channel whose last release is a use of gRPC, after which a fork waits until gRPC's own threads
// have torn the channel down; `also` goes with it.
using GrpcChannel = std::shared_ptr<grpc::Channel>;
GrpcChannel hold_channel(std::shared_ptr<grpc::Channel> channel,
                         std::shared_ptr<const void> also = nullptr);

// A completion queue made and, once nothing is in flight on it, shut down and drained as uses of
// gRPC.
struct GrpcQueueCloser {
  void operator()(grpc::CompletionQueue* queue) const;
};
using GrpcQueue = std::unique_ptr<grpc::CompletionQueue, GrpcQueueCloser>;
GrpcQueue make_queue();

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_GRPC_RUNTIME_H_
