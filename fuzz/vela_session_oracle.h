// Copyright (c) Kestrix developers.
//
// What each frame after the login must make, in order, read from the frames alone by the fuzz
// target's own readings of the payloads (vela_payload_oracle.h), of the ticks and derived bars
// (vela_tick_oracle.h, vela_tick_fields.h) and of the contract ids (vela_contract_oracle.h): the
// events a decoder publishes, what the frame does to the session, and the contract each id names.

#ifndef KESTRIX_FUZZ_VELA_SESSION_ORACLE_H_
#define KESTRIX_FUZZ_VELA_SESSION_ORACLE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/vela_contract_oracle.h"
#include "fuzz/vela_payload_oracle.h"
#include "fuzz/vela_tick_oracle.h"
#include "vela/events.h"

namespace kestrix::vela {

struct ExpectedFrame {
  std::vector<VelaEvent> events;  // the frame's own event, then a bar derived from a trade
  ControlReading reading;         // for a frame other than a tick; its event is events[0]
  bool tick = false;              // a tick message, whatever its payload holds
  std::optional<int32_t> named;   // the contract id that its events name (ticks, CONTRACT)
};

class SessionOracle {
 public:
  // `derive_bars`: trades of a contract with a bar derive the bar anew.
  explicit SessionOracle(bool derive_bars) : derive_bars_(derive_bars) {}

  // The frame of message `code` with `payload`; adds what moved a derived bar to `moves`.
  ExpectedFrame Next(uint8_t code, std::span<const uint8_t> payload, BarMoves& moves);

  // The contract ids after the frames so far.
  const ContractOracle& contracts() const { return contracts_; }

 private:
  const bool derive_bars_;
  ContractOracle contracts_;
  TickOracle ticks_;
  BarOracle bars_;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_FUZZ_VELA_SESSION_ORACLE_H_
