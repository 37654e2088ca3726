// Copyright (c) Kestrix developers.
//
// unified::Kestrix: the one object the Python class wraps. It owns the historical client, keeps a
// copy of the credentials for the streaming login, and has a mutex-guarded slot for at most one
// streaming client. connect() connects the historical side only; streaming starts on demand and
// every streaming request is forwarded to the client in the slot.
//
// The object is shared between threads: every operation takes shared access. The historical
// client is used without any lock of this object, so endpoint calls never wait for a streaming
// operation; the slot's mutex serialises the streaming operations among themselves, a start for
// the length of its connection attempt and a stop for the length of its thread joins.
//
// The object belongs to the process that made it: in a process made by fork every operation but
// the plain accessors fails with Error::Forked and sends nothing, and destruction leaves both
// clients, their threads and their connections alone.
//
// The event handler runs on the streaming client's consumer thread. It must never stop streaming
// or destroy this object, nor wait for a thread that does: a stop holds the slot's mutex until
// the consumer has handed every event to the handler.

#ifndef KESTRIX_UNIFIED_H_
#define KESTRIX_UNIFIED_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "auth/creds.h"
#include "config.h"
#include "direct/client.h"
#include "process_bound.h"
#include "result.h"
#include "types/enums.h"
#include "vela/client.h"
#include "vela/contract.h"
#include "vela/events.h"
#include "wiring.h"

namespace kestrix::unified {

class Kestrix {
 public:
  using EventHandler = vela::EventHandler;
  using Subscription = vela::VelaClient::Subscription;

  // Runs DirectClient::connect (login, channel, semaphore) and returns its error unchanged.
  // Streaming is not started. `wiring` is kept for the streaming connection: its server list,
  // trust anchors and time limits.
  static Result<Kestrix> connect(const auth::Credentials& creds, DirectConfig config,
                                 const Wiring& wiring = Wiring::production());

  Kestrix(Kestrix&&) noexcept = default;
  Kestrix& operator=(Kestrix&&) noexcept;
  Kestrix(const Kestrix&) = delete;
  Kestrix& operator=(const Kestrix&) = delete;
  // Stops streaming, as stop_streaming() does, before the historical client goes.
  ~Kestrix();

  const direct::DirectClient& historical() const { return historical_; }
  const auth::Credentials& creds() const { return creds_; }
  const Wiring& wiring() const { return wiring_; }

  // Connects a streaming client (login with creds(), the configuration's event-ring size) that
  // calls `handler` for every event, and keeps it in the slot; bars are derived from trades, or
  // not. Error::VelaConnection "streaming already started" while the slot holds a client, even
  // one whose connection has ended (`handler` is then dropped uncalled); otherwise the streaming
  // client's own errors, unchanged, with the slot left empty.
  Result<void> start_streaming(EventHandler handler) const;
  Result<void> start_streaming_no_ohlcvc(EventHandler handler) const;
  // Ends streaming, if running: STOP is sent and every streaming thread joined. Fails only with
  // Error::Forked, leaving the parent's stream alone.
  Result<void> stop_streaming() const;
  // Whether the slot holds a streaming client, also one whose connection has ended;
  // Error::Forked in a process made by fork.
  Result<bool> is_streaming() const;
  // How many events the streaming client holds between its reader and the handler: the event
  // ring's capacity for the configuration's size. A handler that queues events for a consumer of
  // its own bounds its queue by this, so that a slow consumer holds back the ring and the socket.
  size_t event_capacity() const;

  // Forwarded to the streaming client. With the slot empty: Error::VelaConnection
  // "streaming not started -- call start_streaming() first"; otherwise the client's own result.
  Result<int32_t> subscribe_quotes(const vela::Contract& contract) const;
  Result<int32_t> subscribe_trades(const vela::Contract& contract) const;
  Result<int32_t> subscribe_open_interest(const vela::Contract& contract) const;
  Result<int32_t> subscribe_full_trades(types::SecType sec_type) const;
  Result<int32_t> unsubscribe_quotes(const vela::Contract& contract) const;
  Result<int32_t> unsubscribe_trades(const vela::Contract& contract) const;
  Result<int32_t> unsubscribe_open_interest(const vela::Contract& contract) const;
  Result<std::unordered_map<int32_t, vela::Contract>> contract_map() const;
  Result<std::optional<vela::Contract>> contract_lookup(int32_t id) const;
  Result<std::vector<Subscription>> active_subscriptions() const;

 private:
  // The streaming slot. Behind a pointer so that the client stays movable.
  struct StreamingSlot {
    std::mutex mu;
    std::optional<vela::VelaClient> client;
  };

  Kestrix(direct::DirectClient historical, auth::Credentials creds, Wiring wiring);

  // The streaming slot; Error::Forked in a process made by fork, and the error of streaming not
  // started for a client moved from.
  Result<StreamingSlot*> Slot() const;
  Result<void> Start(EventHandler handler, bool derive_ohlcvc) const;
  // Runs `call` on the streaming client under the slot's lock, or fails as not started.
  template <typename F>
  auto Forward(F&& call) const -> decltype(call(std::declval<vela::VelaClient&>()));

  direct::DirectClient historical_;
  auth::Credentials creds_;
  Wiring wiring_;
  ProcessBound<StreamingSlot> streaming_;
};

}  // namespace kestrix::unified

#endif  // KESTRIX_UNIFIED_H_
