// Copyright (c) Kestrix developers.
//
// Contract: what a streaming subscription names and what the server's CONTRACT messages assign
// ids to. The program builds stock contracts (root and sec_type only) and option contracts (all
// five fields); contracts from the server may carry any security type.
//
// Wire record (integers big-endian):
//   total_size (1 byte: the whole record, root_len + 3, or root_len + 12 for an option)
//   root_len (1 byte), root (UTF-8), sec_type (1 byte)
//   options only: expiration (4 bytes, signed), is_call (1 byte), strike (4 bytes, signed)

#ifndef KESTRIX_VELA_CONTRACT_H_
#define KESTRIX_VELA_CONTRACT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "result.h"
#include "types/enums.h"

namespace kestrix::vela {

// Why a contract record does not read.
struct ContractParseError {
  enum class Kind { kTooShort, kInvalidTotalSize, kInvalidUtf8, kUnknownSecType };

  // "contract data too short", "invalid contract total_size: {}" (the total_size byte),
  // "contract root is not valid UTF-8", "unknown sec_type code: {}" (the sec_type byte).
  std::string text() const;

  Kind kind;
  uint8_t value = 0;  // the offending byte, for kInvalidTotalSize and kUnknownSecType

  friend bool operator==(const ContractParseError&, const ContractParseError&) = default;
};

struct ParsedContract;

struct Contract {
  // The longest root the wire record can carry, in bytes.
  static constexpr size_t kMaxRootLen = 16;

  static Contract stock(std::string root) {
    return Contract{std::move(root), types::SecType::kStock, {}, {}, {}};
  }
  static Contract option(std::string root, int32_t expiration, bool is_call, int32_t strike) {
    return Contract{std::move(root), types::SecType::kOption, expiration, is_call, strike};
  }

  // The wire record. Option fields are written for kOption only (0 for an absent one, is_call
  // 1 only when true). A root over 16 bytes gives Error::VelaProtocol
  // "contract root too long: {} bytes (max 16)".
  Result<std::vector<uint8_t>> to_bytes() const;

  // Reads the record at the start of `data`; bytes after it are not looked at. Checks, in this
  // order: data shorter than its total_size byte (or empty) -> kTooShort; total_size below 3 or
  // root_len + 3 above it -> kInvalidTotalSize; root not UTF-8 -> kInvalidUtf8; for an option,
  // data shorter than root_len + 12 -> kTooShort (the option fields follow the sec_type byte even
  // when total_size is smaller); a sec_type byte above 3 -> kUnknownSecType.
  static std::variant<ParsedContract, ContractParseError> from_bytes(std::span<const uint8_t> data);

  // The text form: "SPY STOCK", "SPX INDEX", "SOFR RATE", or for an option
  // "SPY OPTION 20240119 C 470000" (0 for an absent expiration or strike, P unless is_call).
  std::string to_string() const;

  friend bool operator==(const Contract&, const Contract&) = default;

  std::string root;
  types::SecType sec_type = types::SecType::kStock;
  std::optional<int32_t> expiration;
  std::optional<bool> is_call;
  std::optional<int32_t> strike;  // raw, as the server counts it
};

// A contract read from a record, and the record's total_size: the bytes it takes.
struct ParsedContract {
  Contract contract;
  size_t size;
};

std::ostream& operator<<(std::ostream& os, const Contract& contract);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_CONTRACT_H_
