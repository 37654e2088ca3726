// Copyright (c) Kestrix developers.
//
// Streaming events on their way to Python. The streaming client's handler turns each VelaEvent
// into a BufferedEvent on the event consumer thread, without the interpreter lock: control events
// become their kind and texts there, and ticks are kept as they are with their real prices beside
// them (a trade is 80 bytes), so that next_event, under the lock, only builds the dict.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CONVERT_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CONVERT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "python.h"
#include "record_fields.h"
#include "ref.h"
#include "vela/events.h"

namespace kestrix::python {

// A tick, and its prices converted (price_to_f64) in the order of its table's price keys.
template <typename Tick>
struct BufferedTick {
  Tick tick;
  std::array<double, kPriceCount<Tick>> prices;
};

struct BufferedEvent {
  using V = vela::VelaEvent;
  // A control event as its dict shows it: its kind ("login_success", "contract_assigned",
  // "req_response", "market_open", "market_close", "server_error", "disconnected" or "error"),
  // its text and its id.
  struct Control {
    std::string kind;
    std::optional<std::string> detail;
    std::optional<int32_t> id;
  };

  std::variant<BufferedTick<V::Quote>, BufferedTick<V::Trade>, BufferedTick<V::OpenInterest>,
               BufferedTick<V::Ohlcvc>, V::RawData, Control>
      value;
};

// A pure conversion: allocates only the texts and the payload copy, never fails, and touches no
// Python object, so it runs without the interpreter lock.
BufferedEvent vela_event_to_buffered(const vela::VelaEvent& event);

// A new dict for the event: "kind" first, then for a tick "contract_id" and the keys of its table,
// for raw data "code" and "payload", for control events "detail" and "id" (None when absent).
// Null with the exception set when an insertion fails. Needs the interpreter lock, and keeps the
// lock throughout: next_event serves a waiting event without letting other threads run.
Ref buffered_event_to_dict(const BufferedEvent& event);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CONVERT_H_
