// Copyright (c) Kestrix developers.
//
// What a DirectClient holds: the channel and the completion queues its calls
// run on, the request header of its session and its request semaphore. Only the client's own
// sources and the tests include this header: it brings in gRPC and the generated messages.

#ifndef KESTRIX_DIRECT_CLIENT_IMPL_H_
#define KESTRIX_DIRECT_CLIENT_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "beta_endpoints.pb.h"
#include "config.h"
#include "decode/table.h"
#include "direct/cancellation.h"
#include "direct/client.h"
#include "direct/queue_pool.h"
#include "direct/semaphore.h"
#include "direct/service_client.h"
#include "result.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace kestrix::direct {

struct DirectClient::Impl {
  Impl(size_t max_message_size, std::shared_ptr<grpc::Channel> channel,
       BetaEndpoints::QueryInfo query_template, uint64_t permits);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Members go in reverse: the semaphore, then the idle queues (each drained first, alarm and
  // all: call_queue.h), then this handle on the channel. A cursor of the client's must not
  // outlive it (its permit goes back to the semaphore); a call in flight keeps its own queue and
  // gRPC keeps the channel for it, so nothing of gRPC's goes while gRPC works on it.
  ~Impl();

  // What `client` holds; the client's own sources reach it as a member, the tests through this.
  static const Impl& Of(const DirectClient& client) { return *client.impl_.get().value(); }

  // A fresh copy of the request header.
  BetaEndpoints::QueryInfo query_info() const { return query_template; }

  // A new service client over a second handle on the shared channel, its largest response
  // message set to max_message_size.
  BetaVelmoraClient stub() const;

  // Reads `stream` to its end and merges its chunks into one table: the headers of the first
  // chunk that has any, and every row in arrival order (moved, never copied). A status in the
  // stream fails the whole merge with Error::Status; a chunk that does not decompress or decode
  // fails it with that error, unchanged. An empty stream is an empty table. Raising `cancel`
  // cancels the call.
  static Result<decode::DataTable> collect_stream(ResponseStream stream,
                                                  const Cancellation* cancel = nullptr);

  const size_t max_message_size;  // the configuration's kora_max_message_size
  // Shared with gRPC, which keeps it while a call made on it is in flight.
  std::shared_ptr<grpc::Channel> channel;
  // The completion queues the channel's calls run on; a call's lease keeps the pool.
  std::shared_ptr<QueuePool> queues;
  const BetaEndpoints::QueryInfo query_template;
  Semaphore request_semaphore;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_CLIENT_IMPL_H_
