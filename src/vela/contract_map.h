// Copyright (c) Kestrix developers.
//
// ContractMap: the server-assigned contract ids of one streaming connection, shared between the
// I/O thread (which fills it from CONTRACT messages and empties it at market open and close) and
// the client's readers. Every method holds the lock for one operation only.

#ifndef KESTRIX_VELA_CONTRACT_MAP_H_
#define KESTRIX_VELA_CONTRACT_MAP_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vela/contract.h"

namespace kestrix::vela {

class ContractMap {
 public:
  // Stores `contract` under `id`, replacing any earlier one.
  void insert(int32_t id, Contract contract) {
    std::lock_guard lock(mu_);
    map_.insert_or_assign(id, std::move(contract));
  }

  void clear() {
    std::lock_guard lock(mu_);
    map_.clear();
  }

  // A copy of the whole map.
  std::unordered_map<int32_t, Contract> snapshot() const {
    std::lock_guard lock(mu_);
    return map_;
  }

  // A copy of the contract with this id, if there is one.
  std::optional<Contract> lookup(int32_t id) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<int32_t, Contract> map_;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_CONTRACT_MAP_H_
