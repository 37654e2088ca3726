// Copyright (c) Kestrix developers.

#include "direct/client.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "auth/gatehouse.h"
#include "auth/session_token.h"
#include "decode/data_table.h"
#include "direct/channel.h"
#include "direct/client_impl.h"
#include "direct/kora_uri.h"
#include "direct/request.h"
#include "log.h"
#include "process_mark.h"

namespace kestrix::direct {

namespace {

// Permits when the configuration leaves the choice to the login and its answer has no user.
constexpr size_t kPermitsWithoutUser = 2;

// The server's original_size is only a hint: a row per 64 plain bytes, capped.
constexpr size_t kBytesPerRowHint = 64;

// Renders the subscription for the log as "None" or "Some(n)": a subscription of 3 gives
// "Some(3)", and an answer without a user or without a subscription gives "None".
std::string StockTier(const auth::AuthResponse& answer) {
  if (!answer.user || !answer.user->stock_subscription) return "None";
  return "Some(" + std::to_string(*answer.user->stock_subscription) + ")";
}

}  // namespace

// Each Impl gets a fresh QueuePool of its own; `permits` sizes the request semaphore that bounds
// calls in flight.
DirectClient::Impl::Impl(size_t max_message_size, std::shared_ptr<grpc::Channel> channel,
                         BetaEndpoints::QueryInfo query_template, uint64_t permits)
    : max_message_size(max_message_size),
      channel(std::move(channel)),
      queues(std::make_shared<QueuePool>()),
      query_template(std::move(query_template)),
      request_semaphore(permits) {}

DirectClient::Impl::~Impl() = default;

DirectClient::DirectClient(DirectConfig config, std::unique_ptr<Impl> impl)
    : config_(std::move(config)), impl_(std::move(impl)) {}
DirectClient::DirectClient(DirectClient&&) noexcept = default;
DirectClient& DirectClient::operator=(DirectClient&&) noexcept = default;
DirectClient::~DirectClient() = default;

const DirectConfig& DirectClient::config() const { return config_; }

Result<DirectClient> DirectClient::connect(const auth::Credentials& creds, DirectConfig config,
                                           const Wiring& wiring) {
  // Before the login and anything it locks.
  if (Result<void> begun = begin_client(); !begun.ok()) return std::move(begun).error();
  KX_LOG(kInfo, log::target::kDirect, "authenticating with Gatehouse API",
         {{"kora", config.kora_uri()}});
  // The login runs before any KORA server is contacted, so an Auth error leaves no channel behind.
  Result<auth::AuthResponse> answer = auth::authenticate(creds, wiring);
  if (!answer.ok()) return std::move(answer).error();
  // The token's text later goes into the query template that every request is built from.
  Result<auth::SessionToken> token = auth::SessionToken::from_response(*answer);
  if (!token.ok()) return std::move(token).error();
  // Only a prefix of the session id reaches the log.
  KX_LOG(kDebug, log::target::kDirect, "session established (session_id redacted)",
         {{"session_id_prefix", auth::session_id_prefix(token->text())},
          {"stock_tier", StockTier(*answer)}});

  const std::string uri = config.kora_uri();
  KX_LOG(kDebug, log::target::kDirect, "connecting to KORA gRPC", {{"uri", uri}});
  Result<KoraTarget> target = parse_kora_uri(uri);
  if (!target.ok()) return std::move(target).error();
  Result<std::shared_ptr<grpc::Channel>> channel = open_channel(*target, config, wiring);
  if (!channel.ok()) return std::move(channel).error();
  KX_LOG(kInfo, log::target::kDirect, "KORA gRPC channel connected");

  BetaEndpoints::QueryInfo query_template = make_query_template(token->text());

  // A configured count of zero means the login decides: the user's max_concurrent_requests, or 2
  // when the answer has no user. A configured 5 is used as is, whatever the login says.
  const bool auto_detected = config.kora_concurrent_requests == 0;
  size_t permits = config.kora_concurrent_requests;
  if (auto_detected) {
    permits = answer->user ? answer->user->max_concurrent_requests() : kPermitsWithoutUser;
  }
  auto impl = std::make_unique<Impl>(config.kora_max_message_size, std::move(channel).value(),
                                     std::move(query_template), permits);
  KX_LOG(kDebug, log::target::kDirect, "request semaphore initialized",
         {{"kora_concurrent_requests", permits}, {"auto_detected", auto_detected}});
  return DirectClient(std::move(config), std::move(impl));
}

// A fresh stub is built over the shared channel and queues for each call; the decoding size is set
// here because the channel's own receive cap is far larger than the configured message limit.
BetaVelmoraClient DirectClient::Impl::stub() const {
  BetaVelmoraClient client(channel, queues);
  client.set_max_decoding_message_size(max_message_size);
  return client;
}

Result<decode::DataTable> DirectClient::Impl::collect_stream(ResponseStream stream,
                                                             const Cancellation* cancel) {
  // For the whole read, raising `cancel` cancels this stream; the hook is dropped when the method
  // returns.
  const Cancellation::Hook hook(cancel, [&stream] { stream.Cancel(); });
  decode::DataTable table;
  decode::ResponseData chunk;
  while (stream.Next(&chunk)) {
    // Reserves once, on the first chunk that reports an original_size: 6400 bytes hints 100 rows,
    // capped at kMaxReservedRows.
    if (table.data_table.empty() && chunk.original_size > 0) {
      const size_t hint = static_cast<size_t>(chunk.original_size) / kBytesPerRowHint;
      table.data_table.reserve(std::min(hint, decode::kMaxReservedRows));
    }
    // Each chunk decodes on its own, and the first chunk that fails to decode ends the collection
    // with its error.
    Result<decode::DataTable> part = decode::decode_data_table(chunk);
    if (!part.ok()) return std::move(part).error();
    // Headers come from the first part that has any; later parts' headers are ignored.
    if (table.headers.empty()) table.headers = std::move(part->headers);
    table.data_table.insert(table.data_table.end(),
                            std::make_move_iterator(part->data_table.begin()),
                            std::make_move_iterator(part->data_table.end()));
  }
  // Only once Next returns false is the stream's end status read: a failed end discards every row
  // collected.
  if (Result<void> end = stream.TakeEnd(); !end.ok()) return std::move(end).error();
  return table;
}

}  // namespace kestrix::direct
