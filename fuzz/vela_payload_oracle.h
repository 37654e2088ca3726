// Copyright (c) Kestrix developers.
//
// The streaming fuzz target's reading of the server payloads other than ticks, written from their
// layouts and sharing no code with the library's parsers: the event each frame must publish and
// what it must do to the session.

#ifndef KESTRIX_FUZZ_VELA_PAYLOAD_ORACLE_H_
#define KESTRIX_FUZZ_VELA_PAYLOAD_ORACLE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vela/contract.h"
#include "vela/events.h"

namespace kestrix::vela {

// What a frame other than a tick must make.
struct ControlReading {
  enum class Effect {
    kNone,
    kLoggedIn,   // METADATA
    kLoggedOut,  // DISCONNECTED for a reason that passes
    kStopped,    // DISCONNECTED for good: the session ends
    kAssigned,   // CONTRACT: `id` names `contract` from now on
    kCleared,    // a market signal: every contract id, previous tick and bar forgotten
  };

  std::optional<VelaEvent> event;
  Effect effect = Effect::kNone;
  int32_t id = 0;
  Contract contract;
};

// The frame of message `code` with `payload`, read by the protocol's layouts.
ControlReading ReadControl(uint8_t code, std::span<const uint8_t> payload);

// The text form of a contract: its root and type word, and for an option its expiration, C for a
// call (P otherwise) and its strike, absent numbers as 0, spaced.
std::string ContractText(const Contract& contract);

// `bytes` as UTF-8, each maximal piece that cannot begin a character (or is a character cut
// short) replaced by one U+FFFD.
std::string LossyText(std::span<const uint8_t> bytes);

}  // namespace kestrix::vela

#endif  // KESTRIX_FUZZ_VELA_PAYLOAD_ORACLE_H_
