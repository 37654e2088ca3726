// Copyright (c) Kestrix developers.

#include "vela/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix::vela {
namespace {

using types::RemoveReason;
using types::SecType;
using types::StreamResponseType;
using types::SubscriptionKind;

// Appends the bytes of the text to a header, to build expected payloads.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, std::string_view b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CredentialsPayload, LengthUserPassword) {
  EXPECT_EQ(build_credentials_payload("a@b.c", "pw!"), Concat({0x00, 0x00, 0x05}, "a@b.cpw!"));
  // Empty credentials still give the three leading bytes, with a length of zero.
  EXPECT_EQ(build_credentials_payload("", ""), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
}

TEST(CredentialsPayload, LengthIsTheSignExtendedLowByte) {
  // Each case pairs a user length with the two length bytes expected for it; 256 and 300 show that
  // only the low byte counts.
  const std::vector<std::pair<size_t, std::pair<uint8_t, uint8_t>>> cases = {
      {1, {0x00, 0x01}},   {127, {0x00, 0x7F}}, {128, {0xFF, 0x80}}, {130, {0xFF, 0x82}},
      {252, {0xFF, 0xFC}}, {255, {0xFF, 0xFF}}, {256, {0x00, 0x00}}, {300, {0x00, 0x2C}},
  };
  for (const auto& [length, bytes] : cases) {
    const std::string user(length, 'u');
    const std::vector<uint8_t> payload = build_credentials_payload(user, "p");
    // 3 leading bytes, the user, and the one-byte password.
    ASSERT_EQ(payload.size(), 3 + length + 1);
    EXPECT_EQ(payload[0], 0x00);
    EXPECT_EQ(payload[1], bytes.first) << length;
    EXPECT_EQ(payload[2], bytes.second) << length;
    EXPECT_EQ(payload.back(), 'p');
  }
}

TEST(SimplePayloads, PingAndStopAreOneZeroByte) {
  EXPECT_EQ(build_ping_payload(), std::vector<uint8_t>{0x00});
  EXPECT_EQ(build_stop_payload(), std::vector<uint8_t>{0x00});
}

TEST(SubscribePayload, RequestIdThenRecord) {
  Result<std::vector<uint8_t>> stock = build_subscribe_payload(1, Contract::stock("SPY"));
  ASSERT_TRUE(stock.ok());
  // The id 1 in four bytes, then the record: total size 6, root length 3, the root "SPY", and
  // sec_type 0.
  EXPECT_EQ(*stock, (std::vector<uint8_t>{0, 0, 0, 1, 0x06, 0x03, 0x53, 0x50, 0x59, 0x00}));

  Result<std::vector<uint8_t>> option =
      build_subscribe_payload(-2, Contract::option("SPY", 20240119, true, 470000));
  ASSERT_TRUE(option.ok());
  // -2 gives FF FF FF FE. The record follows: total size 15, root length 3, "SPY", sec_type 1,
  // then 01 34 D6 F7 (20240119), 01 for true, and 00 07 2B F0 (470000).
  EXPECT_EQ(*option,
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE, 0x0F, 0x03, 0x53, 0x50, 0x59, 0x01, 0x01,
                                  0x34, 0xD6, 0xF7, 0x01, 0x00, 0x07, 0x2B, 0xF0}));
}

TEST(SubscribePayload, RootTooLong) {
  Result<std::vector<uint8_t>> r =
      build_subscribe_payload(3, Contract::stock(std::string(17, 'X')));
  ASSERT_FALSE(r.ok());
  // The root limit is 16 bytes, so 17 fails before any payload is built.
  EXPECT_EQ(r.error().text(), "VELA protocol error: contract root too long: 17 bytes (max 16)");
}

TEST(FullTradesPayload, RequestIdThenSecType) {
  // The id is written big-endian byte for byte, then kIndex as code 2.
  EXPECT_EQ(build_full_trades_payload(0x01020304, SecType::kIndex),
            (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x02}));
  // -1 is written as four FF bytes, then kOption as code 1.
  EXPECT_EQ(build_full_trades_payload(-1, SecType::kOption),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST(RequestCodes, SubscribeAndUnsubscribe) {
  EXPECT_EQ(subscribe_code(SubscriptionKind::kQuote), StreamMsgType::kQuote);
  EXPECT_EQ(subscribe_code(SubscriptionKind::kTrade), StreamMsgType::kTrade);
  EXPECT_EQ(subscribe_code(SubscriptionKind::kOpenInterest), StreamMsgType::kOpenInterest);
  EXPECT_EQ(unsubscribe_code(SubscriptionKind::kQuote), StreamMsgType::kRemoveQuote);
  EXPECT_EQ(unsubscribe_code(SubscriptionKind::kTrade), StreamMsgType::kRemoveTrade);
  EXPECT_EQ(unsubscribe_code(SubscriptionKind::kOpenInterest), StreamMsgType::kRemoveOpenInterest);
}

TEST(PayloadText, InvalidBytesBecomeReplacementCharacters) {
  // The lone 0xFF becomes EF BF BD, and the text around it is kept.
  EXPECT_EQ(payload_text(std::vector<uint8_t>{'o', 'k', 0xFF, '!'}), "ok\xEF\xBF\xBD!");
  // A valid three-byte sequence passes through unchanged.
  EXPECT_EQ(payload_text(std::vector<uint8_t>{0xE2, 0x82, 0xAC}), "\xE2\x82\xAC");
  // An empty payload gives an empty string.
  EXPECT_EQ(payload_text({}), "");
}

TEST(ContractMessage, IdThenRecord) {
  // The id 00 00 01 00 is 256; the 0xEE after the six-byte record is ignored.
  Result<ContractMessage> m = parse_contract_message(
      std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0x06, 0x03, 0x53, 0x50, 0x59, 0x00, 0xEE});
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->id, 256);
  EXPECT_EQ(m->contract, Contract::stock("SPY"));

  Result<ContractMessage> negative =
      parse_contract_message(std::vector<uint8_t>{0x80, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02});
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(negative->id, -2147483648);
}

TEST(ContractMessage, Errors) {
  // The first two cases fail on length alone. The rest carry an id and fail in the record parser,
  // whose text follows "failed to parse contract: ".
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{}, "VELA protocol error: CONTRACT payload too short: 0 bytes"},
      {{0, 0, 0, 1}, "VELA protocol error: CONTRACT payload too short: 4 bytes"},
      {{0, 0, 0, 1, 0x07},
       "VELA protocol error: failed to parse contract: contract data too short"},
      {{0, 0, 0, 1, 0x06, 0x03, 0x53, 0x50, 0x59, 0x07},
       "VELA protocol error: failed to parse contract: unknown sec_type code: 7"},
      {{0, 0, 0, 1, 0x05, 0x03, 0x53, 0x50, 0x59},
       "VELA protocol error: failed to parse contract: invalid contract total_size: 5"},
      {{0, 0, 0, 1, 0x04, 0x01, 0xFF, 0x00},
       "VELA protocol error: failed to parse contract: contract root is not valid UTF-8"},
  };
  for (const auto& [payload, text] : cases) {
    Result<ContractMessage> m = parse_contract_message(payload);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.error().text(), text);
  }
}

TEST(ReqResponse, Results) {
  const std::vector<std::pair<uint8_t, StreamResponseType>> cases = {
      {0, StreamResponseType::kSubscribed},
      {1, StreamResponseType::kError},
      {2, StreamResponseType::kMaxStreamsReached},
      {3, StreamResponseType::kInvalidPerms},
  };
  for (const auto& [code, type] : cases) {
    // The id is 9, and the code sits in the last of the eight bytes.
    Result<ReqResponse> r = parse_req_response(std::vector<uint8_t>{0, 0, 0, 9, 0, 0, 0, code});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->req_id, 9);
    EXPECT_EQ(r->result, type);
  }
  Result<ReqResponse> longer =
      parse_req_response(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 9, 9, 9, 9});
  ASSERT_TRUE(longer.ok());
  EXPECT_EQ(longer->req_id, -1);
  EXPECT_EQ(longer->result, StreamResponseType::kMaxStreamsReached);
}

TEST(ReqResponse, Errors) {
  // Lengths are checked before codes. 4 is the first code past the known range, and negative codes
  // are shown as signed decimal.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{0, 0, 0, 1, 0, 0, 0},
       "VELA protocol error: REQ_RESPONSE payload too short: 7 bytes, expected 8"},
      {{}, "VELA protocol error: REQ_RESPONSE payload too short: 0 bytes, expected 8"},
      {{0, 0, 0, 1, 0, 0, 0, 4}, "VELA protocol error: unknown REQ_RESPONSE code: 4"},
      {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}, "VELA protocol error: unknown REQ_RESPONSE code: -1"},
      {{0, 0, 0, 1, 0x80, 0, 0, 0}, "VELA protocol error: unknown REQ_RESPONSE code: -2147483648"},
  };
  for (const auto& [payload, text] : cases) {
    Result<ReqResponse> r = parse_req_response(payload);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().text(), text);
  }
}

TEST(RemoveReason, FromPayload) {
  // 0x12 (18) is the highest code that is read; 10, 11, 19, 256 and 65535 all fall back to
  // kUnspecified, as do payloads under 2 bytes.
  const std::vector<std::pair<std::vector<uint8_t>, RemoveReason>> cases = {
      {{}, RemoveReason::kUnspecified},
      {{0x04}, RemoveReason::kUnspecified},
      {{0x00, 0x00}, RemoveReason::kInvalidCredentials},
      {{0x00, 0x04}, RemoveReason::kTimedOut},
      {{0x00, 0x09}, RemoveReason::kFreeAccount},
      {{0x00, 0x0A}, RemoveReason::kUnspecified},
      {{0x00, 0x0B}, RemoveReason::kUnspecified},
      {{0x00, 0x0C}, RemoveReason::kTooManyRequests},
      {{0x00, 0x12, 0x77}, RemoveReason::kInvalidCredentialsNullUser},
      {{0x00, 0x13}, RemoveReason::kUnspecified},
      {{0x01, 0x00}, RemoveReason::kUnspecified},
      {{0xFF, 0xFF}, RemoveReason::kUnspecified},
  };
  for (const auto& [payload, reason] : cases) {
    // On a mismatch, the expected reason's name is printed.
    EXPECT_EQ(parse_remove_reason(payload), reason) << types::remove_reason_name(reason);
  }
}

}  // namespace
}  // namespace kestrix::vela
