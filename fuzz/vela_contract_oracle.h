// Copyright (c) Kestrix developers.
//
// The streaming fuzz target's own map of contract ids, kept as the protocol describes it: a
// CONTRACT message gives its id the contract it carries from then on, replacing any contract the id
// had; the market open and close signals (START, STOP) forget every id.

#ifndef KESTRIX_FUZZ_VELA_CONTRACT_ORACLE_H_
#define KESTRIX_FUZZ_VELA_CONTRACT_ORACLE_H_

#include <cstdint>
#include <map>
#include <optional>

#include "fuzz/vela_payload_oracle.h"
#include "vela/contract.h"

namespace kestrix::vela {

class ContractOracle {
 public:
  // What the frame read as `reading` does to the ids.
  void Next(const ControlReading& reading) {
    switch (reading.effect) {
      case ControlReading::Effect::kAssigned: {
        const auto [at, added] = ids_.try_emplace(reading.id, reading.contract);
        reassigned_ |= !added && !(at->second == reading.contract);
        at->second = reading.contract;
        break;
      }
      case ControlReading::Effect::kCleared: ids_.clear(); break;
      default: break;
    }
  }

  const std::map<int32_t, Contract>& ids() const { return ids_; }

  std::optional<Contract> Find(int32_t id) const {
    const auto it = ids_.find(id);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

  // Whether an id was ever given a contract other than the one it had.
  bool reassigned() const { return reassigned_; }

 private:
  std::map<int32_t, Contract> ids_;
  bool reassigned_ = false;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_FUZZ_VELA_CONTRACT_ORACLE_H_
