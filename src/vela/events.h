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
#include <string>
#include <variant>
#include <vector>

#include "types/enums.h"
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
  // Tick fields follow the contract id in wire order; prices are raw, scaled by price_type.
  struct Quote {
    int32_t contract_id;
    int32_t ms_of_day;
    int32_t bid_size;
    int32_t bid_exchange;
    int32_t bid;
    int32_t bid_condition;
    int32_t ask_size;
    int32_t ask_exchange;
    int32_t ask;
    int32_t ask_condition;
    int32_t price_type;
    int32_t date;
  };
  struct Trade {
    int32_t contract_id;
    int32_t ms_of_day;
    int32_t sequence;
    int32_t ext_condition1;
    int32_t ext_condition2;
    int32_t ext_condition3;
    int32_t ext_condition4;
    int32_t condition;
    int32_t size;
    int32_t exchange;
    int32_t price;
    int32_t condition_flags;
    int32_t price_flags;
    int32_t volume_type;
    int32_t records_back;
    int32_t price_type;
    int32_t date;
  };
  struct OpenInterest {
    int32_t contract_id;
    int32_t ms_of_day;
    int32_t open_interest;
    int32_t date;
  };
  // A bar, from the server or derived from a trade.
  struct Ohlcvc {
    int32_t contract_id;
    int32_t ms_of_day;
    int32_t open;
    int32_t high;
    int32_t low;
    int32_t close;
    int32_t volume;
    int32_t count;
    int32_t price_type;
    int32_t date;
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

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_EVENTS_H_
