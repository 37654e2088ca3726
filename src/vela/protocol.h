// Copyright (c) Kestrix developers.
//
// The payloads of the VELA frames other than ticks: those the client builds (login, ping, stop,
// subscriptions) and those it reads from the server (metadata, errors, disconnects, contract ids,
// answers to requests). Integers are big-endian; bytes after the fields read here are ignored in
// every server payload. Tick payloads are delta_state.h.

#ifndef KESTRIX_VELA_PROTOCOL_H_
#define KESTRIX_VELA_PROTOCOL_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "types/enums.h"
#include "vela/contract.h"
#include "vela/framing.h"

namespace kestrix::vela {

// The message that subscribes to, or unsubscribes from, one contract's ticks of this kind.
constexpr StreamMsgType subscribe_code(types::SubscriptionKind kind) {
  switch (kind) {
    case types::SubscriptionKind::kQuote: return StreamMsgType::kQuote;
    case types::SubscriptionKind::kTrade: return StreamMsgType::kTrade;
    case types::SubscriptionKind::kOpenInterest: return StreamMsgType::kOpenInterest;
  }
  return StreamMsgType::kQuote;
}
constexpr StreamMsgType unsubscribe_code(types::SubscriptionKind kind) {
  switch (kind) {
    case types::SubscriptionKind::kQuote: return StreamMsgType::kRemoveQuote;
    case types::SubscriptionKind::kTrade: return StreamMsgType::kRemoveTrade;
    case types::SubscriptionKind::kOpenInterest: return StreamMsgType::kRemoveOpenInterest;
  }
  return StreamMsgType::kRemoveQuote;
}

// CREDENTIALS: 0x00, the user length in 2 bytes, the user, the password. The length is
// the low 8 bits of the user's length taken as a signed byte and sign-extended to 16 bits, as the
// servers expect: 0..127 give 00 00..00 7F, 128 gives FF 80, 130 gives FF 82. The payload may
// exceed a frame's 255 bytes; write_frame refuses it then.
std::vector<uint8_t> build_credentials_payload(std::string_view user, std::string_view password);

// PING and STOP: the single byte 0x00.
std::vector<uint8_t> build_ping_payload();
std::vector<uint8_t> build_stop_payload();

// Subscribe and unsubscribe alike (subscribe_code, unsubscribe_code): the request id (4 bytes),
// then the contract record. Fails with the contract's "contract root too long" error.
Result<std::vector<uint8_t>> build_subscribe_payload(int32_t req_id, const Contract& contract);

// The full-trades subscription (a TRADE frame): the request id (4 bytes), then the sec_type code.
std::vector<uint8_t> build_full_trades_payload(int32_t req_id, types::SecType sec_type);

// METADATA and ERROR: the payload as UTF-8, every invalid sequence replaced by U+FFFD.
std::string payload_text(std::span<const uint8_t> payload);

// CONTRACT: the contract id (4 bytes, signed), then a contract record.
struct ContractMessage {
  int32_t id;
  Contract contract;
};

// Error::VelaProtocol "CONTRACT payload too short: {} bytes" for 4 bytes or fewer, or
// "failed to parse contract: {}" with the record's ContractParseError text.
Result<ContractMessage> parse_contract_message(std::span<const uint8_t> payload);

// REQ_RESPONSE: the request id and the result code (4 bytes each, signed).
struct ReqResponse {
  int32_t req_id;
  types::StreamResponseType result;
};

// Error::VelaProtocol "REQ_RESPONSE payload too short: {} bytes, expected 8" under 8 bytes, or
// "unknown REQ_RESPONSE code: {}" (signed decimal) for a result outside 0..3.
Result<ReqResponse> parse_req_response(std::span<const uint8_t> payload);

// DISCONNECTED: the reason in 2 bytes, unsigned. Never fails: a payload under 2 bytes, 10,
// 11 and anything above 18 read as kUnspecified.
types::RemoveReason parse_remove_reason(std::span<const uint8_t> payload);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_PROTOCOL_H_
