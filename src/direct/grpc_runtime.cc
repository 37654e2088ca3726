// Copyright (c) Kestrix developers.

#include "direct/grpc_runtime.h"

#include <grpc/grpc.h>

#include <mutex>

namespace kestrix::direct {

void start_grpc_runtime() {
  static std::once_flag started;
  std::call_once(started, [] { grpc_init(); });  // never shut down: the runtime is the process's
}

}  // namespace kestrix::direct
