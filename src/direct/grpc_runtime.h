// Copyright (c) Kestrix developers.
//
// The process's gRPC runtime. gRPC keeps threads of its own (timers, executors, the poller's)
// that a child made by fork does not have, and connections that the child shares with its parent,
// TLS state included; bringing its threads back there (gRPC's own fork support) lets them run the
// parent's connections. So gRPC's fork support stays off, and gRPC is started only by the making
// of a client, after begin_client() (process_mark.h): no process made by fork from one that
// started it ever enters it.

#ifndef KESTRIX_DIRECT_GRPC_RUNTIME_H_
#define KESTRIX_DIRECT_GRPC_RUNTIME_H_

namespace kestrix::direct {

// Starts gRPC for the rest of the process, the first time only. Thread-safe. Call it only after
// begin_client() has let the process make a client, before any other use of gRPC.
void start_grpc_runtime();

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_GRPC_RUNTIME_H_
