// Copyright (c) Kestrix developers.
//
// A short text for each streaming event, so that tests compare whole event sequences at once.

#ifndef KESTRIX_TESTING_EVENT_TEXT_H_
#define KESTRIX_TESTING_EVENT_TEXT_H_

#include <string>
#include <type_traits>
#include <variant>

#include "types/enums.h"
#include "vela/events.h"

namespace kestrix::vela {

// Each `if constexpr` branch is chosen at compile time for one alternative of the control variant,
// so a given event takes exactly one return. For example, a ContractAssigned with id 4 gives
// "ContractAssigned(4," followed by the contract's own to_string() text and ")". Enum fields are
// written through the types:: name helpers, not as numbers.
inline std::string Describe(const ControlEvent& control) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        using C = ControlEvent;
        if constexpr (std::is_same_v<T, C::LoginSuccess>)
          return "LoginSuccess(" + e.permissions + ")";
        if constexpr (std::is_same_v<T, C::ContractAssigned>) {
          return "ContractAssigned(" + std::to_string(e.id) + "," + e.contract.to_string() + ")";
        }
        if constexpr (std::is_same_v<T, C::ReqResponse>) {
          return "ReqResponse(" + std::to_string(e.req_id) + "," +
                 std::string(types::stream_response_type_name(e.result)) + ")";
        }
        if constexpr (std::is_same_v<T, C::MarketOpen>) return "MarketOpen";
        if constexpr (std::is_same_v<T, C::MarketClose>) return "MarketClose";
        if constexpr (std::is_same_v<T, C::ServerError>) return "ServerError(" + e.message + ")";
        if constexpr (std::is_same_v<T, C::Disconnected>) {
          return "Disconnected(" + std::string(types::remove_reason_name(e.reason)) + ")";
        }
        if constexpr (std::is_same_v<T, C::Error>) return "Error(" + e.message + ")";
      },
      control.value);
}

inline std::string Describe(const VelaEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // Turns each field into decimal text through an int32_t parameter, so a quote with bid
        // 1050 and ask 1060 on contract 9 reads "Quote(9,bid=1050,ask=1060)".
        auto n = [](int32_t v) { return std::to_string(v); };
        if constexpr (std::is_same_v<T, VelaEvent::Quote>) {
          return "Quote(" + n(e.contract_id) + ",bid=" + n(e.bid) + ",ask=" + n(e.ask) + ")";
        }
        if constexpr (std::is_same_v<T, VelaEvent::Trade>) {
          return "Trade(" + n(e.contract_id) + ",price=" + n(e.price) + ",size=" + n(e.size) + ")";
        }
        if constexpr (std::is_same_v<T, VelaEvent::OpenInterest>) {
          return "OpenInterest(" + n(e.contract_id) + "," + n(e.open_interest) + ")";
        }
        if constexpr (std::is_same_v<T, VelaEvent::Ohlcvc>) {
          return "Ohlcvc(" + n(e.contract_id) + ",o=" + n(e.open) + ",h=" + n(e.high) +
                 ",l=" + n(e.low) + ",c=" + n(e.close) + ",v=" + n(e.volume) + ",n=" + n(e.count) +
                 ")";
        }
        // A control event is described by the ControlEvent overload alone, with no wrapper, so it
        // reads as, for example, "MarketOpen" and not "Control(MarketOpen)".
        if constexpr (std::is_same_v<T, VelaEvent::Control>) return Describe(e);
        if constexpr (std::is_same_v<T, VelaEvent::RawData>) {
          // Only the code and the payload's length are shown, never its bytes: code 7 with a
          // 12-byte payload gives "RawData(7,12)". The size is narrowed to int32_t before
          // printing.
          return "RawData(" + n(e.code) + "," + n(static_cast<int32_t>(e.payload.size())) + ")";
        }
      },
      event.value);
}

}  // namespace kestrix::vela

#endif  // KESTRIX_TESTING_EVENT_TEXT_H_
