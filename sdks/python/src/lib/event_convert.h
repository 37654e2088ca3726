// Copyright (c) Kestrix developers.
//
// Streaming events on their way to Python. The streaming client's handler turns each VelaEvent
// into a BufferedEvent on the event consumer thread, without the interpreter lock: prices become
// real numbers and texts are copied there, so that next_event, under the lock, only builds the
// dict.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CONVERT_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CONVERT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "python.h"
#include "ref.h"
#include "vela/events.h"

namespace kestrix::python {

struct BufferedEvent {
  struct Quote {
    int32_t contract_id;
    int32_t ms_of_day;
    int32_t bid_size;
    int32_t bid_exchange;
    double bid;
    int32_t bid_condition;
    int32_t ask_size;
    int32_t ask_exchange;
    double ask;
    int32_t ask_condition;
    int32_t date;
  };
  struct Trade {
    int32_t contract_id;
    int32_t ms_of_day;
    int32_t sequence;
    int32_t condition;
    int32_t size;
    int32_t exchange;
    double price;
    int32_t price_raw;
    int32_t price_type;  // as received, even outside the range the price rule clamps to
    int32_t condition_flags;
    int32_t price_flags;
    int32_t volume_type;
    int32_t records_back;
    int32_t date;
  };
  struct OpenInterest {
    int32_t contract_id;
    int32_t ms_of_day;
    int32_t open_interest;
    int32_t date;
  };
  struct Ohlcvc {
    int32_t contract_id;
    int32_t ms_of_day;
    double open;
    double high;
    double low;
    double close;
    int32_t volume;
    int32_t count;
    int32_t date;
  };
  struct RawData {
    uint8_t code;
    std::vector<uint8_t> payload;
  };
  // A control event: "login_success", "contract_assigned", "req_response", "market_open",
  // "market_close", "server_error", "disconnected" or "error".
  struct Simple {
    std::string kind;
    std::optional<std::string> detail;
    std::optional<int32_t> id;
  };

  std::variant<Quote, Trade, OpenInterest, Ohlcvc, RawData, Simple> value;
};

// A pure conversion: allocates only the texts and the payload copy, never fails, and touches no
// Python object, so it runs without the interpreter lock.
BufferedEvent vela_event_to_buffered(const vela::VelaEvent& event);

// A new dict for the event: "kind" first, then the event's fields in order (control events:
// "kind", "detail", "id", the last two None when absent). Null with the exception set when an
// insertion fails. Needs the interpreter lock.
Ref buffered_event_to_dict(const BufferedEvent& event);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_EVENT_CONVERT_H_
