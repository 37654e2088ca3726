// Copyright (c) Kestrix developers.
//
// DirectClient: the historical client. One logged-in session and one gRPC channel to one KORA
// server, shared by every historical call made through the client. connect() logs in, opens the
// channel and sizes the request semaphore; each of the 61 endpoint operations then runs the same
// request pipeline: check the dates, log the request, take a permit, build and send the request,
// and read the answer stream: a record operation parses each chunk as it arrives (its cursor,
// direct/record_cursor.h), a text operation merges the chunks into one table and decodes it. The
// rows go before the permit does.
//
// A client is shared read-only: any number of threads may call its endpoints at once, and the
// request semaphore (served in arrival order) bounds how many are in flight. Calls run to
// completion on the calling thread and have no deadline.
//
// A client belongs to the process that made it: in a process made by fork every operation fails
// with Error::Forked before anything is sent, and the client's destruction leaves the channel,
// its connection and its queues alone.

#ifndef KESTRIX_DIRECT_CLIENT_H_
#define KESTRIX_DIRECT_CLIENT_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/creds.h"
#include "config.h"
#include "direct/endpoint.h"
#include "direct/endpoint_params.h"
#include "direct/record_cursor.h"
#include "process_bound.h"
#include "result.h"
#include "types/tick.h"
#include "wiring.h"

namespace kestrix::direct {

class Cancellation;

class DirectClient {
 public:
  // Logs in at the Gatehouse API, opens the channel to config.kora_uri() and waits for its first
  // connection, then creates the request semaphore. Errors: Error::Auth from the login (before
  // any KORA server is contacted), Error::Config for a KORA URI that is not a valid URI,
  // Error::Transport "transport error" when the channel cannot be set up or opened, and
  // Error::Forked, before anything else, in a process that may make no client (process_mark.h).
  static Result<DirectClient> connect(const auth::Credentials& creds, DirectConfig config,
                                      const Wiring& wiring = Wiring::production());

  DirectClient(DirectClient&&) noexcept;
  DirectClient& operator=(DirectClient&&) noexcept;
  DirectClient(const DirectClient&) = delete;
  DirectClient& operator=(const DirectClient&) = delete;
  ~DirectClient();

  const DirectConfig& config() const;

  // The endpoint operations, one per row of endpoints.def, such as
  //   Result<std::vector<types::EodTick>> stock_history_eod(std::string_view symbol,
  //       std::string_view start_date, std::string_view end_date) const;
  //   Result<std::vector<std::string>> stock_list_symbols() const;
  // Dates are checked first, in parameter order: a date that is not 8 ASCII digits fails with
  // Error::Config before anything is logged or sent. Every other argument is sent unchanged.
  //
  // Each record endpoint also has a variant that opens the call and returns its cursor, which
  // gives the records as the chunks of the answer arrive, instead of after the whole answer, such
  // as
  //   RecordCursor<types::EodTick> stock_history_eod_cursor(std::string_view symbol,
  //       std::string_view start_date, std::string_view end_date) const;
  // The plain operation collects that cursor. The steps, the permit (held by the cursor) and the
  // errors are the same; errors come from the cursor's Next. Column warnings come once per call.
  //
  // Every operation takes a last, optional `cancel`: once another thread raises it, the call
  // stops waiting for a permit or cancels its gRPC call, and fails with
  // Cancellation::CancelledError() (or the stream's own status) instead of its answer.
#define KX_RECORDS(name, Method, Record, ...)                                              \
  Result<std::vector<types::Record>> name(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, )            \
                                              const Cancellation* cancel = nullptr) const; \
  RecordCursor<types::Record> name##_cursor(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, )          \
                                                const Cancellation* cancel = nullptr) const;
#define KX_TEXTS(name, Method, column, ...)                                   \
  Result<std::vector<std::string>> name(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, ) \
                                            const Cancellation* cancel = nullptr) const;
#include "direct/endpoints.def"

  // What the client holds: the session, the channel, its completion queues and the request
  // semaphore (direct/client_impl.h), out of this header so that its users need none of gRPC's.
  struct Impl;

 private:
  DirectClient(DirectConfig config, std::unique_ptr<Impl> impl);

  // The request pipeline that every endpoint operation runs; `decode` turns the merged table
  // into the operation's result.
  template <typename Out, typename Decode>
  Result<Out> run(const Endpoint& endpoint, std::span<const Arg> args, Decode decode,
                  const Cancellation* cancel) const;

  // The same pipeline for records, up to sending the request: the cursor that reads the answer.
  template <typename Record>
  RecordCursor<Record> open(const Endpoint& endpoint, std::span<const Arg> args,
                            const Cancellation* cancel) const;

  DirectConfig config_;  // plain values, readable in any process
  // Left as it is in a process made by fork (process_bound.h).
  ProcessBound<Impl> impl_;
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_CLIENT_H_
