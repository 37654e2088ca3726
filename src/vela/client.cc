// Copyright (c) Kestrix developers.

#include "vela/client.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

#include "log.h"
#include "process_mark.h"
#include "vela/connection.h"
#include "vela/io_thread.h"
#include "vela/login.h"
#include "vela/ping_thread.h"
#include "vela/protocol.h"
#include "vela/shared_state.h"

namespace kestrix::vela {

namespace {

// Skips a thread that was never started or has already been joined, so ~Impl can run after a start
// failed part way and leave ping or io empty.
void Join(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

// Read time-outs in a row that make up the silence limit.
int MaxTimeouts(const Wiring& wiring) {
  const auto read = std::max<int64_t>(1, wiring.vela_read_timeout.count());
  return static_cast<int>(
      std::max<int64_t>(1, (wiring.vela_silence_timeout.count() + read - 1) / read));
}

}  // namespace

// State shared by every method of a client and by its destructor; `state` is shared with both
// threads, and `commands` is the sending end of the only channel into the I/O thread.
struct VelaClient::Impl {
  Impl(CommandSender commands, std::string server, std::shared_ptr<SharedState> state)
      : commands(std::move(commands)), server(std::move(server)), state(std::move(state)) {}

  // Stops whatever was started and waits for it, whether or not shutdown() was called.
  ~Impl() {
    // Raises the stop before queuing Shutdown and joining, so the ping thread's loop and a pending
    // read both see it; a send that fails because the I/O thread has already gone is ignored.
    state->request_shutdown();
    commands.send({IoCommand::Shutdown{}});
    Join(ping);
    Join(io);
  }

  CommandSender commands;
  const std::string server;
  const std::shared_ptr<SharedState> state;
  std::thread ping;
  std::thread io;
  mutable std::mutex subscriptions_mu;
  std::vector<Subscription> subscriptions;
  // Taken before the payload is built, so a request whose payload fails still uses up an id, while
  // one refused by Connected() takes none. Relaxed order is enough because only uniqueness
  // matters.
  std::atomic<int32_t> next_req_id{1};
};

VelaClient::VelaClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VelaClient::VelaClient(VelaClient&&) noexcept = default;
VelaClient& VelaClient::operator=(VelaClient&&) noexcept = default;
VelaClient::~VelaClient() = default;

Result<VelaClient> VelaClient::connect(const auth::Credentials& creds, size_t ring_size,
                                       EventHandler handler, const Wiring& wiring) {
  return connect_with_stream(creds, ring_size, std::move(handler), wiring, true);
}

Result<VelaClient> VelaClient::connect_no_ohlcvc(const auth::Credentials& creds, size_t ring_size,
                                                 EventHandler handler, const Wiring& wiring) {
  return connect_with_stream(creds, ring_size, std::move(handler), wiring, false);
}

// Both connect variants pass all their arguments through to connect_with_stream; only
// `derive_ohlcvc` differs.
size_t VelaClient::event_capacity(size_t ring_size) { return ring_capacity(ring_size); }

// Each failure returns before anything later starts; whatever was made so far (connection, ring,
// Impl) is released by its own destructor on the way out.
Result<VelaClient> VelaClient::connect_with_stream(const auth::Credentials& creds, size_t ring_size,
                                                   EventHandler handler, const Wiring& wiring,
                                                   bool derive_ohlcvc, const ThreadStarter& start) {
  // Before the connection and anything it locks.
  if (Result<void> begun = begin_client(); !begun.ok()) return std::move(begun).error();
  Result<Connection> connection = vela::connect(wiring);
  if (!connection.ok()) return std::move(connection).error();
  // Both references point into `connection`; `stream` is moved into the I/O thread's arguments
  // below and must not be used after that.
  std::unique_ptr<TlsStream>& stream = connection->stream;
  const std::string& server = connection->server;

  if (Result<void> sent = send_credentials(*stream, creds); !sent.ok()) {
    return std::move(sent).error();
  }
  KX_LOG(kDebug, log::target::kVela, "sent CREDENTIALS to " + server);
  // Each read waits at most the smaller of the login's remaining time and the per-read limit, so
  // frames that keep arriving without a verdict cannot stretch the login past vela_login_timeout.
  Result<LoginResult> login =
      wait_for_login(*stream, wiring.vela_login_timeout, [&](std::chrono::milliseconds left) {
        stream->set_read_timeout(std::min(left, wiring.vela_login_read_timeout));
      });
  if (!login.ok()) return std::move(login).error();
  if (const auto* refused = std::get_if<LoginResult::Disconnected>(&login->value)) {
    return Error::VelaDisconnected("server rejected login: " +
                                   std::string(types::remove_reason_name(refused->reason)));
  }
  // Only Success is expected once Disconnected has returned; std::get throws if the variant holds
  // anything else.
  std::string permissions = std::move(std::get<LoginResult::Success>(login->value).permissions);
  KX_LOG(kInfo, log::target::kVela, "VELA login successful",
         {{"server", server}, {"permissions", permissions}});
  // From here on, reads use the steady-state time-out that MaxTimeouts counts against the silence
  // limit.
  stream->set_read_timeout(wiring.vela_read_timeout);

  auto state = std::make_shared<SharedState>();
  // A stop need not wait out a read that has nothing to read; `state` outlives the stream, which
  // goes to the I/O thread with a reference to it.
  stream->set_read_wakeup(state->stop_wakeup.fd());
  // Impl and the ping thread keep sending ends, and the receiver goes to the I/O thread; once the
  // I/O thread drops it, every send returns false, which Request reports as "I/O thread has
  // exited".
  auto [commands, receiver] = make_channel<IoCommand>();
  Result<EventRingPtr> ring = EventRing<VelaEvent>::start(ring_size, kConsumerWait,
                                                          std::move(handler), "vela-events", start);
  if (!ring.ok()) return std::move(ring).error();

  // Made before the ping thread starts, so a later failure still joins that thread through ~Impl.
  auto impl = std::make_unique<Impl>(commands, server, state);
  // The ping thread starts before the I/O thread, so that a failed start leaves no event
  // published: the handler is never called for a client that did not come into being.
  // An init-capture: clang before 16 cannot capture a structured binding.
  Result<std::thread> ping = start(
      "vela-ping",
      [ping_commands = commands, state, delay = wiring.vela_ping_delay,
       interval = wiring.vela_ping_interval] { ping_loop(ping_commands, state, delay, interval); });
  if (!ping.ok()) return std::move(ping).error();  // ~Impl stops nothing; the ring joins its own
  impl->ping = std::move(ping).value();

  // Held through a shared_ptr because the thread body passes as a std::function, which needs a
  // copyable callable, while the stream and the receiver are move-only.
  auto args = std::make_shared<IoThreadArgs>(IoThreadArgs{
      .stream = std::move(stream),
      .commands = std::move(receiver),
      .ring = std::move(ring).value(),
      .state = state,
      .permissions = std::move(permissions),
      .derive_ohlcvc = derive_ohlcvc,
      .max_timeouts = MaxTimeouts(wiring),
      .silence = wiring.vela_silence_timeout,
  });
  Result<std::thread> io = start("vela-io", [args] { io_loop(std::move(*args)); });
  // Without the I/O thread, the connection and the ring go with `args` here, and ~Impl stops
  // and joins the ping thread.
  args.reset();
  if (!io.ok()) return std::move(io).error();
  impl->io = std::move(io).value();
  return VelaClient(std::move(impl));
}

Result<void> VelaClient::check_connected() const {
  Result<Impl*> impl = Connected();
  if (!impl.ok()) return std::move(impl).error();
  return {};
}

// Shutdown is checked before authentication so that a stopped client reports "client is shut
// down", even though shutdown() also clears `authenticated`.
Result<VelaClient::Impl*> VelaClient::Connected() const {
  Result<Impl*> impl = impl_.get();
  if (!impl.ok()) return impl;
  if ((*impl)->state->shutdown.load(std::memory_order_acquire)) {
    return Error::VelaConnection("client is shut down");
  }
  if (!(*impl)->state->authenticated.load(std::memory_order_acquire)) {
    return Error::VelaConnection("not authenticated");
  }
  return impl;
}

Result<int32_t> VelaClient::Request(types::SubscriptionKind kind, const Contract& contract,
                                    bool subscribe) {
  Result<Impl*> connected = Connected();
  if (!connected.ok()) return std::move(connected).error();
  Impl& impl = **connected;
  const int32_t req_id = impl.next_req_id.fetch_add(1, std::memory_order_relaxed);
  Result<std::vector<uint8_t>> payload = build_subscribe_payload(req_id, contract);
  if (!payload.ok()) return std::move(payload).error();
  const StreamMsgType code = subscribe ? subscribe_code(kind) : unsubscribe_code(kind);
  // The subscription list changes only after the frame is queued, so a refused send records
  // nothing.
  if (!impl.commands.send({IoCommand::WriteFrame{code, std::move(payload).value()}})) {
    return Error::VelaConnection("I/O thread has exited");
  }
  {
    std::lock_guard lock(impl.subscriptions_mu);
    auto& list = impl.subscriptions;
    if (subscribe) {
      list.emplace_back(kind, contract);
    } else {
      // Removes every equal entry, and none when the pair was never subscribed; the frame has
      // already been sent in either case.
      std::erase_if(list,
                    [&](const Subscription& s) { return s.first == kind && s.second == contract; });
    }
  }
  KX_LOG(kDebug, log::target::kVela, subscribe ? "sent subscription" : "sent unsubscribe",
         {{"req_id", req_id},
          {"kind", types::subscription_kind_name(kind)},
          {"contract", contract.to_string()}});
  return req_id;
}

Result<int32_t> VelaClient::subscribe(types::SubscriptionKind kind, const Contract& contract) {
  return Request(kind, contract, true);
}

Result<int32_t> VelaClient::unsubscribe(types::SubscriptionKind kind, const Contract& contract) {
  return Request(kind, contract, false);
}

Result<int32_t> VelaClient::subscribe_full_trades(types::SecType sec_type) {
  Result<Impl*> connected = Connected();
  if (!connected.ok()) return std::move(connected).error();
  Impl& impl = **connected;
  const int32_t req_id = impl.next_req_id.fetch_add(1, std::memory_order_relaxed);
  if (!impl.commands.send({IoCommand::WriteFrame{StreamMsgType::kTrade,
                                                 build_full_trades_payload(req_id, sec_type)}})) {
    return Error::VelaConnection("I/O thread has exited");
  }
  KX_LOG(kDebug, log::target::kVela, "sent full trade subscription",
         {{"req_id", req_id}, {"sec_type", types::sec_type_name(sec_type)}});
  return req_id;
}

// These accessors use impl_.get() rather than Connected(), so they still answer after shutdown or
// a lost session; an error from get() yields an empty result.
std::unordered_map<int32_t, Contract> VelaClient::contract_map() const {
  Result<Impl*> impl = impl_.get();
  if (!impl.ok()) return {};
  return (*impl)->state->contracts.snapshot();
}

std::optional<Contract> VelaClient::contract_lookup(int32_t id) const {
  Result<Impl*> impl = impl_.get();
  if (!impl.ok()) return std::nullopt;
  return (*impl)->state->contracts.lookup(id);
}

std::vector<VelaClient::Subscription> VelaClient::active_subscriptions() const {
  Result<Impl*> impl = impl_.get();
  if (!impl.ok()) return {};
  std::lock_guard lock((*impl)->subscriptions_mu);
  return (*impl)->subscriptions;
}

void VelaClient::shutdown() {
  Result<Impl*> reached = impl_.get();
  if (!reached.ok()) return;
  Impl& impl = **reached;
  // request_shutdown() returning true means a stop was already requested, so only the first call
  // logs and queues Shutdown. Threads are joined by the destructor, not here.
  if (impl.state->request_shutdown()) return;
  KX_LOG(kInfo, log::target::kVela, "shutting down VELA client", {{"server", impl.server}});
  impl.commands.send({IoCommand::Shutdown{}});
  impl.state->authenticated.store(false, std::memory_order_release);
  KX_LOG(kDebug, log::target::kVela, "VELA shutdown signal sent");
}

}  // namespace kestrix::vela
