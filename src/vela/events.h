// Copyright (c) Kestrix developers.
//
// VelaEvent: one streaming event as the application's handler receives it: a tick (quote,
// trade, open interest, OHLCVC bar) with raw prices and their price_type, a control event, or the
// raw bytes of a tick payload that did not decode. Events are plain values, moved into the event
// ring; prices are converted (types/price.h) only where the application needs real numbers.
//
//   if (const auto* trade = event.get_if<VelaEvent::Trade>()) use(trade->price, trade->price_type);

#ifndef KESTRIX_VELA_EVENTS_H_
#define KESTRIX_VELA_EVENTS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "types/enums.h"
#include "types/fields.h"
#include "types/tick.h"
#include "vela/contract.h"

namespace kestrix::vela {

// What the connection tells the application besides ticks.
struct ControlEvent {
  // The server accepted the login (the I/O thread's first event) or sent METADATA again.
  struct LoginSuccess {
    std::string permissions;
  };
  // A CONTRACT message: the server's id for a contract from now on.
  struct ContractAssigned {
    int32_t id;
    Contract contract;
  };
  // The server's answer to the subscription request with this id.
  struct ReqResponse {
    int32_t req_id;
    types::StreamResponseType result;
  };
  struct MarketOpen {};
  struct MarketClose {};
  // An ERROR message from the server.
  struct ServerError {
    std::string message;
  };
  // The server disconnected us, or the connection ended (reason kUnspecified or kTimedOut).
  struct Disconnected {
    types::RemoveReason reason;
  };
  // A CONTRACT or REQ_RESPONSE message that did not parse.
  struct Error {
    std::string message;
  };

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  std::variant<LoginSuccess, ContractAssigned, ReqResponse, MarketOpen, MarketClose, ServerError,
               Disconnected, Error>
      value;
};

struct VelaEvent {
  // A tick: the contract id, then the fields of the historical record of the same kind (types/
  // tick.h, made from the same list), in wire order; prices are raw, scaled by price_type.
  struct Quote {
    int32_t contract_id;
    KX_QUOTE_TICK_FIELDS(KX_DECLARE_FIELD)
  };
  struct Trade {
    int32_t contract_id;
    KX_TRADE_TICK_FIELDS(KX_DECLARE_FIELD)
  };
  struct OpenInterest {
    int32_t contract_id;
    KX_OPEN_INTEREST_TICK_FIELDS(KX_DECLARE_FIELD)
  };
  // A bar, from the server or derived from a trade.
  struct Ohlcvc {
    int32_t contract_id;
    KX_OHLC_TICK_FIELDS(KX_DECLARE_FIELD)
  };
  using Control = ControlEvent;
  // A tick payload that yielded no tick: its message code and a copy of its bytes.
  struct RawData {
    uint8_t code;
    std::vector<uint8_t> payload;
  };

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  std::variant<Quote, Trade, OpenInterest, Ohlcvc, Control, RawData> value;
};

// A control event as the handler receives it: control_event({ControlEvent::MarketOpen{}}).
inline VelaEvent control_event(ControlEvent control) { return VelaEvent{std::move(control)}; }

}  // namespace kestrix::vela

namespace kestrix::types {

// A tick event's fields as its list gives them: all but the contract id, which precedes them.
KX_DEFINE_FIELDS(vela::VelaEvent::Quote, KX_QUOTE_TICK_FIELDS);
KX_DEFINE_FIELDS(vela::VelaEvent::Trade, KX_TRADE_TICK_FIELDS);
KX_DEFINE_FIELDS(vela::VelaEvent::OpenInterest, KX_OPEN_INTEREST_TICK_FIELDS);
KX_DEFINE_FIELDS(vela::VelaEvent::Ohlcvc, KX_OHLC_TICK_FIELDS);

}  // namespace kestrix::types

namespace kestrix::vela {

// Tick events share the field lists, not the 64-byte alignment of the historical records, so that
// the events in the ring stay small.
static_assert(alignof(VelaEvent::Trade) == alignof(int32_t));

// The application's event callback: called on the event ring's consumer thread, once per event,
// in order. It must return promptly and must never wait for the client to stop. It may fork: in the
// child, the consumer thread ends as soon as the handler returns (ring.h).
using EventHandler = std::function<void(const VelaEvent&)>;

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_EVENTS_H_
