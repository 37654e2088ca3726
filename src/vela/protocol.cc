// Copyright (c) Kestrix developers.

#include "vela/protocol.h"

#include <optional>
#include <variant>

#include "text/escape.h"
#include "vela/wire.h"

namespace kestrix::vela {

std::vector<uint8_t> build_credentials_payload(std::string_view user, std::string_view password) {
  std::vector<uint8_t> out;
  // 3 bytes come before the user: the leading 0x00 and the two length bytes.
  out.reserve(3 + user.size() + password.size());
  out.push_back(0x00);
  // The length is cut to its low byte and read as signed: 252 becomes 0xFC, which is -4, and
  // widening to 16 bits gives FF FC. 300 becomes 0x2C, giving 00 2C, and 256 gives 00 00.
  const auto low_byte = static_cast<int8_t>(static_cast<uint8_t>(user.size()));
  wire::put_u16(&out, static_cast<uint16_t>(static_cast<int16_t>(low_byte)));
  out.insert(out.end(), user.begin(), user.end());
  out.insert(out.end(), password.begin(), password.end());
  return out;
}

std::vector<uint8_t> build_ping_payload() { return {0x00}; }

std::vector<uint8_t> build_stop_payload() { return {0x00}; }

Result<std::vector<uint8_t>> build_subscribe_payload(int32_t req_id, const Contract& contract) {
  // A record error, such as a root that is too long, is passed up unchanged and no payload is
  // built.
  Result<std::vector<uint8_t>> record = contract.to_bytes();
  if (!record.ok()) return std::move(record).error();
  std::vector<uint8_t> out;
  out.reserve(4 + record->size());
  // The id is written big-endian as two's complement: -2 becomes FF FF FF FE.
  wire::put_i32(&out, req_id);
  out.insert(out.end(), record->begin(), record->end());
  return out;
}

std::vector<uint8_t> build_full_trades_payload(int32_t req_id, types::SecType sec_type) {
  std::vector<uint8_t> out;
  out.reserve(5);
  wire::put_i32(&out, req_id);
  // The enum's value is used as the code byte; the tests show kIndex as 2 and kOption as 1.
  out.push_back(static_cast<uint8_t>(sec_type));
  return out;
}

std::string payload_text(std::span<const uint8_t> payload) {
  // The bytes are viewed as chars without a copy; lossy_utf8 builds the new string, with U+FFFD
  // for each invalid sequence.
  return text::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

Result<ContractMessage> parse_contract_message(std::span<const uint8_t> payload) {
  // Exactly 4 bytes is an id with no record, so it is also too short.
  if (payload.size() <= 4) {
    return Error::VelaProtocol("CONTRACT payload too short: " + std::to_string(payload.size()) +
                               " bytes");
  }
  // The record starts after the 4-byte id. from_bytes gives either ParsedContract or
  // ContractParseError, and any bytes after the record are ignored, as the 0xEE in the test shows.
  auto parsed = Contract::from_bytes(payload.subspan(4));
  if (const auto* error = std::get_if<ContractParseError>(&parsed)) {
    return Error::VelaProtocol("failed to parse contract: " + error->text());
  }
  // The id is read only after the record has parsed, so a failed record returns no id.
  return ContractMessage{wire::get_i32(payload.data()),
                         std::move(std::get<ParsedContract>(parsed).contract)};
}

Result<ReqResponse> parse_req_response(std::span<const uint8_t> payload) {
  if (payload.size() < 8) {
    return Error::VelaProtocol("REQ_RESPONSE payload too short: " + std::to_string(payload.size()) +
                               " bytes, expected 8");
  }
  // The result code starts at offset 4; bytes past the eighth are ignored.
  const int32_t code = wire::get_i32(payload.data() + 4);
  std::optional<types::StreamResponseType> result = types::stream_response_type_from_code(code);
  // The code is shown as signed decimal: FF FF FF FF gives -1.
  if (!result) return Error::VelaProtocol("unknown REQ_RESPONSE code: " + std::to_string(code));
  return ReqResponse{wire::get_i32(payload.data()), *result};
}

types::RemoveReason parse_remove_reason(std::span<const uint8_t> payload) {
  // A short payload gives kUnspecified rather than an error, so a DISCONNECTED always yields a
  // verdict.
  if (payload.size() < 2) return types::RemoveReason::kUnspecified;
  // The reason is read as unsigned 16 bits; codes the mapping does not know come back as
  // kUnspecified, for example 0x0100.
  return types::remove_reason_from_code(wire::get_u16(payload.data()));
}

}  // namespace kestrix::vela
