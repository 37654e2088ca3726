// Copyright (c) Kestrix developers.

#include "direct/grpc_runtime.h"

#include <grpc/grpc.h>
#include <grpcpp/completion_queue.h>

#include <mutex>

namespace kestrix::direct {

void start_grpc_runtime() {
  static std::once_flag started;
  std::call_once(started, [] { grpc_init(); });  // never shut down: the runtime is the process's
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
