// Copyright (c) Kestrix developers.

#include "unified.h"

#include <utility>

namespace kestrix::unified {

namespace {

// The error each streaming call returns when no client is live, both before any start and on an
// object whose slot was moved away.
Error NotStarted() {
  return Error::VelaConnection("streaming not started -- call start_streaming() first");
}

}  // namespace

// Only the historical client is live after construction; streaming starts later through
// start_streaming.
Kestrix::Kestrix(direct::DirectClient historical, auth::Credentials creds, Wiring wiring)
    : historical_(std::move(historical)),
      creds_(std::move(creds)),
      wiring_(std::move(wiring)),
      streaming_(std::make_unique<StreamingSlot>()) {}

// In a process made by fork the stop is refused, and the members leave what they hold alone.
Kestrix::~Kestrix() { (void)stop_streaming(); }

// This object's own stream is stopped and joined first; the other object's slot pointer then comes
// across with any running client, and the moved-from object sees a null slot.
Kestrix& Kestrix::operator=(Kestrix&& other) noexcept {
  if (this != &other) {
    (void)stop_streaming();  // as destruction would, before the historical client is replaced
    historical_ = std::move(other.historical_);
    creds_ = std::move(other.creds_);
    wiring_ = std::move(other.wiring_);
    streaming_ = std::move(other.streaming_);
  }
  return *this;
}

// Only the historical connection is made here; its error, if any, is returned as is.
Result<Kestrix> Kestrix::connect(const auth::Credentials& creds, DirectConfig config,
                                 const Wiring& wiring) {
  Result<direct::DirectClient> historical =
      direct::DirectClient::connect(creds, std::move(config), wiring);
  if (!historical.ok()) return std::move(historical).error();
  return Kestrix(std::move(historical).value(), creds, wiring);
}

Result<void> Kestrix::start_streaming(EventHandler handler) const {
  return Start(std::move(handler), true);
}

Result<void> Kestrix::start_streaming_no_ohlcvc(EventHandler handler) const {
  return Start(std::move(handler), false);
}

// Slot() turns a moved-from object into the not-started error.
Result<void> Kestrix::Start(EventHandler handler, bool derive_ohlcvc) const {
  Result<StreamingSlot*> slot = Slot();
  if (!slot.ok()) return std::move(slot).error();
  // Held through the whole connection attempt, so that two starts cannot both connect.
  std::lock_guard lock((*slot)->mu);
  // A second start while a client exists fails instead of replacing it.
  if ((*slot)->client.has_value()) return Error::VelaConnection("streaming already started");
  // The ring size comes from the historical client's config, so event_capacity reads the same
  // setting.
  const size_t ring_size = historical_.config().vela_ring_size;
  Result<vela::VelaClient> client =
      derive_ohlcvc
          ? vela::VelaClient::connect(creds_, ring_size, std::move(handler), wiring_)
          : vela::VelaClient::connect_no_ohlcvc(creds_, ring_size, std::move(handler), wiring_);
  // On failure the slot stays empty, so a later start can try again.
  if (!client.ok()) return std::move(client).error();
  (*slot)->client.emplace(std::move(client).value());
  return {};
}

// Returns success when nothing is running, so it can be called any number of times, from the
// destructor and from move assignment alike.
Result<void> Kestrix::stop_streaming() const {
  Result<StreamingSlot*> slot = streaming_.get();
  if (!slot.ok()) return std::move(slot).error();
  if (*slot == nullptr) return {};  // moved from
  std::lock_guard lock((*slot)->mu);
  // The slot is emptied first; shutdown and the join below still run under the lock, so no start
  // can begin until the old client's threads are gone.
  std::optional<vela::VelaClient> client = std::move((*slot)->client);
  (*slot)->client.reset();
  if (!client.has_value()) return {};
  client->shutdown();
  client.reset();  // joins the threads, after the handler has had every event
  return {};
}

// A moved-from object reads as not streaming rather than as an error.
Result<bool> Kestrix::is_streaming() const {
  Result<StreamingSlot*> slot = streaming_.get();
  if (!slot.ok()) return std::move(slot).error();
  if (*slot == nullptr) return false;  // moved from
  std::lock_guard lock((*slot)->mu);
  return (*slot)->client.has_value();
}

// Computed from the configured ring size alone, so it answers whether or not streaming has
// started.
size_t Kestrix::event_capacity() const {
  return vela::VelaClient::event_capacity(historical_.config().vela_ring_size);
}

// Unlike stop_streaming and is_streaming, every caller of Slot treats a moved-from object as an
// error.
Result<Kestrix::StreamingSlot*> Kestrix::Slot() const {
  Result<StreamingSlot*> slot = streaming_.get();
  if (slot.ok() && *slot == nullptr) return NotStarted();  // moved from
  return slot;
}

// Runs call on the live client with the slot mutex held throughout, so a call and a start or stop
// never overlap; each lambda below names its Result type so the error returns here convert to it.
template <typename F>
auto Kestrix::Forward(F&& call) const -> decltype(call(std::declval<vela::VelaClient&>())) {
  Result<StreamingSlot*> slot = Slot();
  if (!slot.ok()) return std::move(slot).error();
  std::lock_guard lock((*slot)->mu);
  if (!(*slot)->client.has_value()) return NotStarted();
  return call(*(*slot)->client);
}

Result<int32_t> Kestrix::subscribe_quotes(const vela::Contract& contract) const {
  // Capturing the contract by reference is enough because Forward runs the lambda before it
  // returns.
  return Forward([&](vela::VelaClient& c) -> Result<int32_t> {
    return c.subscribe(types::SubscriptionKind::kQuote, contract);
  });
}

Result<int32_t> Kestrix::subscribe_trades(const vela::Contract& contract) const {
  return Forward([&](vela::VelaClient& c) -> Result<int32_t> {
    return c.subscribe(types::SubscriptionKind::kTrade, contract);
  });
}

Result<int32_t> Kestrix::subscribe_open_interest(const vela::Contract& contract) const {
  return Forward([&](vela::VelaClient& c) -> Result<int32_t> {
    return c.subscribe(types::SubscriptionKind::kOpenInterest, contract);
  });
}

// Subscribes by security type rather than by contract.
Result<int32_t> Kestrix::subscribe_full_trades(types::SecType sec_type) const {
  return Forward(
      [&](vela::VelaClient& c) -> Result<int32_t> { return c.subscribe_full_trades(sec_type); });
}

Result<int32_t> Kestrix::unsubscribe_quotes(const vela::Contract& contract) const {
  return Forward([&](vela::VelaClient& c) -> Result<int32_t> {
    return c.unsubscribe(types::SubscriptionKind::kQuote, contract);
  });
}

Result<int32_t> Kestrix::unsubscribe_trades(const vela::Contract& contract) const {
  return Forward([&](vela::VelaClient& c) -> Result<int32_t> {
    return c.unsubscribe(types::SubscriptionKind::kTrade, contract);
  });
}

Result<int32_t> Kestrix::unsubscribe_open_interest(const vela::Contract& contract) const {
  return Forward([&](vela::VelaClient& c) -> Result<int32_t> {
    return c.unsubscribe(types::SubscriptionKind::kOpenInterest, contract);
  });
}

// The map comes back by value inside the Result, not as a reference into the client.
Result<std::unordered_map<int32_t, vela::Contract>> Kestrix::contract_map() const {
  return Forward([](vela::VelaClient& c) -> Result<std::unordered_map<int32_t, vela::Contract>> {
    return c.contract_map();
  });
}

// The optional sits inside the Result, so a lookup that finds nothing and a client that is not
// started are told apart.
Result<std::optional<vela::Contract>> Kestrix::contract_lookup(int32_t id) const {
  return Forward([id](vela::VelaClient& c) -> Result<std::optional<vela::Contract>> {
    return c.contract_lookup(id);
  });
}

Result<std::vector<Kestrix::Subscription>> Kestrix::active_subscriptions() const {
  return Forward([](vela::VelaClient& c) -> Result<std::vector<Subscription>> {
    return c.active_subscriptions();
  });
}

}  // namespace kestrix::unified
