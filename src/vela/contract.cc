// Copyright (c) Kestrix developers.

#include "vela/contract.h"

#include <string_view>

#include "text/escape.h"
#include "vela/wire.h"

namespace kestrix::vela {

// Only kInvalidTotalSize and kUnknownSecType print `value`, as a decimal number; the other two
// kinds leave it at 0 and unused.
std::string ContractParseError::text() const {
  switch (kind) {
    case Kind::kTooShort: return "contract data too short";
    case Kind::kInvalidTotalSize: return "invalid contract total_size: " + std::to_string(value);
    case Kind::kInvalidUtf8: return "contract root is not valid UTF-8";
    case Kind::kUnknownSecType: return "unknown sec_type code: " + std::to_string(value);
  }
  // Reached only for a kind outside the four enumerators, which gives an empty text.
  return {};
}

Result<std::vector<uint8_t>> Contract::to_bytes() const {
  // Checked before anything is written, so total_size always fits its one byte: at most 16 + 12 =
  // 28.
  if (root.size() > kMaxRootLen) {
    return Error::VelaProtocol("contract root too long: " + std::to_string(root.size()) +
                               " bytes (max 16)");
  }
  const bool is_option = sec_type == types::SecType::kOption;
  // 3 counts the total_size, root_len and sec_type bytes, and an option adds 4 + 1 + 4 = 9 more.
  // For root "SPY" this gives 6 as a stock and 15 as an option.
  const size_t total = root.size() + (is_option ? 12 : 3);
  std::vector<uint8_t> out;
  out.reserve(total);
  out.push_back(static_cast<uint8_t>(total));
  out.push_back(static_cast<uint8_t>(root.size()));
  out.insert(out.end(), root.begin(), root.end());
  out.push_back(static_cast<uint8_t>(sec_type));
  if (is_option) {
    // Absent option fields are written as 0 and a put, so such a record reads back with all three
    // fields present.
    wire::put_i32(&out, expiration.value_or(0));
    out.push_back(is_call.value_or(false) ? 1 : 0);
    wire::put_i32(&out, strike.value_or(0));
  }
  return out;
}

std::variant<ParsedContract, ContractParseError> Contract::from_bytes(
    std::span<const uint8_t> data) {
  using Kind = ContractParseError::Kind;
  // The emptiness test comes first, so data[0] is never read from an empty span. Once data holds
  // total_size bytes, the checks below keep every index up to the sec_type byte inside it.
  if (data.empty() || data.size() < data[0]) return ContractParseError{Kind::kTooShort};
  const size_t total = data[0];
  // For example, {5, 3, 'S', 'P', 'Y'} has 3 + 3 = 6 > 5, so it fails with value 5.
  if (total < 3 || data[1] + size_t{3} > total) {
    return ContractParseError{Kind::kInvalidTotalSize, data[0]};
  }
  const size_t root_len = data[1];
  const std::string_view root(reinterpret_cast<const char*>(data.data() + 2), root_len);
  if (!text::is_utf8(root)) return ContractParseError{Kind::kInvalidUtf8};

  const uint8_t sec_code = data[2 + root_len];
  Contract contract{std::string(root), types::SecType::kStock, {}, {}, {}};
  if (sec_code == static_cast<uint8_t>(types::SecType::kOption)) {
    // The option fields end at 3 + root_len + 9, so "SPY" needs 15 bytes here, whatever total_size
    // says.
    if (data.size() < root_len + 12) return ContractParseError{Kind::kTooShort};
    const uint8_t* fields = data.data() + 3 + root_len;
    contract.sec_type = types::SecType::kOption;
    contract.expiration = wire::get_i32(fields);
    contract.is_call = fields[4] != 0;
    contract.strike = wire::get_i32(fields + 5);
  } else if (std::optional<types::SecType> type = types::sec_type_from_code(sec_code)) {
    contract.sec_type = *type;
  } else {
    return ContractParseError{Kind::kUnknownSecType, sec_code};
  }
  // size is the total_size byte, not the count of bytes read, so a caller stepping over records
  // advances by it.
  return ParsedContract{std::move(contract), total};
}

std::string Contract::to_string() const {
  std::string out = root;
  switch (sec_type) {
    case types::SecType::kOption:
      out += " OPTION ";
      out += std::to_string(expiration.value_or(0));
      out += is_call.value_or(false) ? " C " : " P ";
      out += std::to_string(strike.value_or(0));
      return out;
    case types::SecType::kStock: return out + " STOCK";
    case types::SecType::kIndex: return out + " INDEX";
    case types::SecType::kRate: return out + " RATE";
  }
  // Reached only for a sec_type outside the four enumerators, and gives the root alone.
  return out;
}

std::ostream& operator<<(std::ostream& os, const Contract& contract) {
  return os << contract.to_string();
}

}  // namespace kestrix::vela
