// Copyright (c) Kestrix developers.

#include "direct/grpc_runtime.h"

#include <grpc/grpc.h>
#include <grpcpp/completion_queue.h>

#include <atomic>
#include <mutex>

#include "process_mark.h"

namespace kestrix::direct {

namespace {

// Where gRPC was started; null while it has not been. Set before gRPC starts, so that a fork
// while it starts counts as one after: the child refuses gRPC either way.
std::atomic<const ProcessMark*> started_in{nullptr};

}  // namespace

Result<void> grpc_usable_here() {
  const ProcessMark* started = started_in.load(std::memory_order_acquire);
  if (started == nullptr || started->here()) return {};
  return Error::Transport(
      "gRPC cannot be used in a process made by fork after its parent had started it; use the "
      "\"spawn\" or \"forkserver\" start method, or fork before the first client is made");
}

void start_grpc_runtime() {
  static std::once_flag started;
  std::call_once(started, [] {
    static const ProcessMark here;
    started_in.store(&here, std::memory_order_release);
    grpc_init();  // never shut down: the runtime is the process's
  });
}

void GrpcQueueCloser::operator()(grpc::CompletionQueue* queue) const {
  queue->Shutdown();
  void* tag;
  bool ok;
  while (queue->Next(&tag, &ok)) {
  }
  delete queue;
}

GrpcQueue make_queue() { return GrpcQueue(new grpc::CompletionQueue); }

}  // namespace kestrix::direct
