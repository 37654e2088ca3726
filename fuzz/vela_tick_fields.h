// Copyright (c) Kestrix developers.
//
// The streaming fuzz target's own statement of the tick messages: how many fields follow the
// contract id in each, and which wire position fills which named field of its event. Tick events
// are built and shown through these tables alone, field by field and by name, so that a field that
// the library fills from the wrong position shows by its name.

#ifndef KESTRIX_FUZZ_VELA_TICK_FIELDS_H_
#define KESTRIX_FUZZ_VELA_TICK_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vela/events.h"

namespace kestrix::vela {

// The number of fields after the contract id in a tick message (QUOTE 11, TRADE 16,
// OPEN_INTEREST 3, OHLCVC 9); 0 for a message that carries no tick.
size_t TickFieldCount(uint8_t code);

// The event of tick message `code`, from `values`: the contract id, then the message's fields in
// wire order.
VelaEvent TickEventOf(uint8_t code, std::span<const int32_t> values);

// A tick event as its kind and every field by name ("Quote contract_id=6 ms_of_day=..."); nothing
// for an event that is not a tick.
std::optional<std::string> TickText(const VelaEvent& event);

}  // namespace kestrix::vela

#endif  // KESTRIX_FUZZ_VELA_TICK_FIELDS_H_
