// Copyright (c) Kestrix developers.
//
// VelaClient: one logged-in streaming connection. connect() opens the connection, logs in on the
// caller's thread, and starts the threads that run it: the event consumer (which calls the
// handler), "vela-ping" and "vela-io". Requests are queued to the I/O thread and return their
// request id at once; the server's answers arrive later as events. A client never reconnects:
// after a loss, make a new one.
//
// Every method may be called from any thread, concurrently. Destroying the client stops and
// joins all of its threads; the I/O thread first hands every published event to the handler, so
// the handler must never wait for the client's destruction.
//
// A client belongs to the process that made it. In a process made by fork its requests fail with
// Error::Forked and send nothing, its copies are empty, shutdown() does nothing, and its
// destruction leaves the threads, the socket and the wake-up descriptor it shares with the parent
// alone.

#ifndef KESTRIX_VELA_CLIENT_H_
#define KESTRIX_VELA_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "auth/creds.h"
#include "process_bound.h"
#include "result.h"
#include "types/enums.h"
#include "vela/contract.h"
#include "vela/events.h"
#include "vela/thread_starter.h"
#include "wiring.h"

namespace kestrix::vela {

class VelaClient {
 public:
  using Subscription = std::pair<types::SubscriptionKind, Contract>;

  // Connects to the first reachable server of `wiring.vela_servers`, logs in with `creds` and
  // starts streaming; OHLCVC bars are derived from trades. `ring_size` is the configured event
  // ring size. Errors:
  //   the connection's (connection.h), unchanged;
  //   the login's (login.h), unchanged;
  //   Error::VelaDisconnected "server rejected login: {reason}" for a DISCONNECTED answer;
  //   Error::VelaConnection "failed to spawn {thread} thread: {reason}";
  //   Error::Forked, before anything else, in a process that may make no client
  //   (process_mark.h).
  // On failure nothing survives: the connection is closed, every started thread joined, and the
  // handler released without having been called.
  static Result<VelaClient> connect(const auth::Credentials& creds, size_t ring_size,
                                    EventHandler handler,
                                    const Wiring& wiring = Wiring::production());
  // The same without derived bars.
  static Result<VelaClient> connect_no_ohlcvc(const auth::Credentials& creds, size_t ring_size,
                                              EventHandler handler,
                                              const Wiring& wiring = Wiring::production());
  // The one body of both; `start` starts each named thread.
  static Result<VelaClient> connect_with_stream(const auth::Credentials& creds, size_t ring_size,
                                                EventHandler handler, const Wiring& wiring,
                                                bool derive_ohlcvc,
                                                const ThreadStarter& start = start_thread);

  // How many events a client connected with `ring_size` holds between its reader and the
  // handler: its event ring's capacity.
  static size_t event_capacity(size_t ring_size);

  VelaClient(VelaClient&&) noexcept;
  VelaClient& operator=(VelaClient&&) noexcept;
  VelaClient(const VelaClient&) = delete;
  VelaClient& operator=(const VelaClient&) = delete;
  // Stops the threads (STOP is sent if the connection is still up) and joins them.
  ~VelaClient();

  // Error::VelaConnection "client is shut down" once stopped, else "not authenticated" once the
  // server has ended or suspended the session; Error::Forked in a process made by fork.
  Result<void> check_connected() const;

  // Queue a subscription or unsubscription of (kind, contract) and return its request id (1
  // first, shared by all three kinds of request). Beyond check_connected()'s errors: the
  // contract's "contract root too long" error, and Error::VelaConnection "I/O thread has exited".
  // A subscription is recorded in active_subscriptions(); an unsubscription removes every equal
  // entry.
  Result<int32_t> subscribe(types::SubscriptionKind kind, const Contract& contract);
  Result<int32_t> unsubscribe(types::SubscriptionKind kind, const Contract& contract);
  // Every trade of a security type; not recorded in active_subscriptions().
  Result<int32_t> subscribe_full_trades(types::SecType sec_type);

  // Copies; they work in every state, after shutdown too. Empty in a process made by fork.
  std::unordered_map<int32_t, Contract> contract_map() const;
  std::optional<Contract> contract_lookup(int32_t id) const;
  std::vector<Subscription> active_subscriptions() const;

  // Asks the threads to stop (the I/O thread sends STOP) and returns without waiting. Only the
  // first call acts, and none in a process made by fork.
  void shutdown();

 private:
  struct Impl;
  explicit VelaClient(std::unique_ptr<Impl> impl);

  // What the client holds, while it may send: check_connected()'s errors otherwise.
  Result<Impl*> Connected() const;
  Result<int32_t> Request(types::SubscriptionKind kind, const Contract& contract, bool subscribe);

  ProcessBound<Impl> impl_;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_CLIENT_H_
