// Copyright (c) Kestrix developers.
//
// DirectClient: the historical client. One logged-in session and one gRPC channel to one KORA
// server, shared by every historical call made through the client. connect() logs in, opens the
// channel and sizes the request semaphore; each of the 61 endpoint operations then runs the same
// request pipeline: check the dates, log the request, take a permit, build and send the request,
// merge the answer stream into one table, decode it, release the table and then the permit.
//
// A client is shared read-only: any number of threads may call its endpoints at once, and the
// request semaphore (served in arrival order) bounds how many are in flight. Calls run to
// completion on the calling thread and have no deadline.

#ifndef KESTRIX_DIRECT_CLIENT_H_
#define KESTRIX_DIRECT_CLIENT_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/creds.h"
#include "auth/session_token.h"
#include "beta_endpoints.pb.h"
#include "config.h"
#include "decode/table.h"
#include "direct/cancellation.h"
#include "direct/endpoint.h"
#include "direct/endpoint_params.h"
#include "direct/semaphore.h"
#include "direct/service_client.h"
#include "result.h"
#include "types/tick.h"
#include "wiring.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace kestrix::direct {

// Takes the records of an answer part by part, in order.
template <typename Record>
using RecordSink = std::function<void(std::vector<Record>&&)>;

class DirectClient {
 public:
  // Logs in at the Gatehouse API, opens the channel to config.kora_uri() and waits for its first
  // connection, then creates the request semaphore. Errors: Error::Auth from the login (before
  // any KORA server is contacted), Error::Config for a KORA URI that is not a valid URI,
  // Error::Transport "transport error" when the channel cannot be set up or opened.
  static Result<DirectClient> connect(const auth::Credentials& creds, DirectConfig config,
                                      const Wiring& wiring = Wiring::production());

  DirectClient(DirectClient&&) noexcept = default;
  DirectClient& operator=(DirectClient&&) noexcept = default;
  DirectClient(const DirectClient&) = delete;
  DirectClient& operator=(const DirectClient&) = delete;
  ~DirectClient();

  const DirectConfig& config() const { return config_; }
  const auth::SessionToken& session_token() const { return session_token_; }
  const BetaEndpoints::QueryInfo& query_template() const { return query_template_; }
  const std::shared_ptr<Semaphore>& request_semaphore() const { return request_semaphore_; }

  // A fresh copy of the request header.
  BetaEndpoints::QueryInfo query_info() const { return query_template_; }

  // A new service client over a second handle on the shared channel, its largest response
  // message set to config().kora_max_message_size.
  BetaVelmoraClient stub() const;

  // Reads `stream` to its end and merges its chunks into one table: the headers of the first
  // chunk that has any, and every row in arrival order (moved, never copied). A status in the
  // stream fails the whole merge with Error::Status; a chunk that does not decompress or decode
  // fails it with that error, unchanged. An empty stream is an empty table. Raising `cancel`
  // cancels the call.
  static Result<decode::DataTable> collect_stream(ResponseStream stream,
                                                  const Cancellation* cancel = nullptr);

  // The endpoint operations, one per row of endpoints.def, such as
  //   Result<std::vector<types::EodTick>> stock_history_eod(std::string_view symbol,
  //       std::string_view start_date, std::string_view end_date) const;
  //   Result<std::vector<std::string>> stock_list_symbols() const;
  // Dates are checked first, in parameter order: a date that is not 8 ASCII digits fails with
  // Error::Config before anything is logged or sent. Every other argument is sent unchanged.
  //
  // Each record endpoint also has a variant that hands its records to `sink` as the chunks of the
  // answer arrive, instead of merging the whole table first, such as
  //   Result<void> stock_history_eod_by_chunk(std::string_view symbol,
  //       std::string_view start_date, std::string_view end_date,
  //       const RecordSink<types::EodTick>& sink) const;
  // The records are those of the plain operation, in the same order: the first headers that
  // arrive hold for every row, also the rows of earlier chunks, which wait for them. The steps,
  // the permit and the errors are the same; on an error the records already handed over are not
  // the answer, and the caller drops them. Column warnings come once per call.
  //
  // Every operation takes a last, optional `cancel`: once another thread raises it, the call
  // stops waiting for a permit or cancels its gRPC call, and fails with
  // Cancellation::CancelledError() (or the stream's own status) instead of its answer.
#define KX_RECORDS(name, Method, Request, Record, parser, ...)                             \
  Result<std::vector<types::Record>> name(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, )            \
                                              const Cancellation* cancel = nullptr) const; \
  Result<void> name##_by_chunk(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, )                       \
                                   const RecordSink<types::Record>& sink,                  \
                               const Cancellation* cancel = nullptr) const;
#define KX_TEXTS(name, Method, Request, column, ...)                          \
  Result<std::vector<std::string>> name(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, ) \
                                            const Cancellation* cancel = nullptr) const;
#include "direct/endpoints.def"

 private:
  DirectClient(DirectConfig config, std::shared_ptr<grpc::Channel> channel,
               auth::SessionToken session_token, BetaEndpoints::QueryInfo query_template,
               std::shared_ptr<Semaphore> request_semaphore);

  // The request pipeline that every endpoint operation runs; `decode` turns the merged table
  // into the operation's result.
  template <typename Out, typename Decode>
  Result<Out> run(const Endpoint& endpoint, std::span<const Arg> args, Decode decode,
                  const Cancellation* cancel) const;

  // The same pipeline, parsing each chunk as it arrives and handing its records to `sink`.
  template <typename Record>
  Result<void> run_by_chunk(const Endpoint& endpoint, std::span<const Arg> args,
                            const RecordSink<Record>& sink, const Cancellation* cancel) const;

  DirectConfig config_;
  std::shared_ptr<grpc::Channel> channel_;
  auth::SessionToken session_token_;
  BetaEndpoints::QueryInfo query_template_;
  std::shared_ptr<Semaphore> request_semaphore_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_CLIENT_H_
