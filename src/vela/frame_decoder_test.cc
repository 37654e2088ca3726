// Copyright (c) Kestrix developers.

#include "vela/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "testing/event_text.h"
#include "testing/fit_writer.h"
#include "testing/log_capture.h"
#include "testing/vela_test_peers.h"
#include "testing/whole_frame.h"

namespace kestrix::vela {
namespace {

using kestrix::testing::fit_row;
using kestrix::testing::LogCapture;
using types::RemoveReason;

// A decoder, as one connection's I/O thread has it; `effect_` is what the last frame reported.
class FrameDecoderTest : public ::testing::Test {
 protected:
  // Defaults to deriving bars. NoDeriveTest passes false.
  explicit FrameDecoderTest(bool derive_ohlcvc = true) : decoder_(derive_ohlcvc) {}

  WholeFrame Decode(StreamMsgType code, const std::vector<uint8_t>& payload) {
    WholeFrame out = DecodeWholeFrame(decoder_, code, payload);
    // Kept so that tests can check the effect after Control() has already taken the event.
    effect_ = out.effect;
    return out;
  }

  // The frame's own event, which must be a control event of type T.
  template <typename T>
  T Control(StreamMsgType code, const std::vector<uint8_t>& payload) {
    WholeFrame out = Decode(code, payload);
    // A control frame never derives a bar, so the second event must be empty.
    EXPECT_FALSE(out.second.has_value());
    if (!out.first) {
      ADD_FAILURE() << "no event";
      // Returns a default value after recording the failure, so the calling test keeps running and
      // reports any further mismatches.
      return T{};
    }
    const auto* control = out.first->get_if<ControlEvent>();
    const T* value = control ? control->get_if<T>() : nullptr;
    if (!value) {
      ADD_FAILURE() << "not the expected control event";
      return T{};
    }
    return *value;
  }

  FrameDecoder decoder_;
  FrameEffect effect_;
};

class NoDeriveTest : public FrameDecoderTest {
 protected:
  NoDeriveTest() : FrameDecoderTest(false) {}
};

std::vector<uint8_t> ContractPayload(int32_t id, const Contract& contract) {
  // The id is written as four big-endian bytes (5 becomes 00 00 00 05), followed by the contract's
  // record bytes.
  std::vector<uint8_t> out = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                              static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  std::vector<uint8_t> record = *contract.to_bytes();
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

TEST_F(FrameDecoderTest, MetadataLogsInWithLossyText) {
  LogCapture capture;
  // 0xFF can never appear in UTF-8, so it becomes U+FFFD, which is encoded as EF BF BD.
  const auto login =
      Control<ControlEvent::LoginSuccess>(StreamMsgType::kMetadata, {'a', 0xFF, 'b'});
  // The literal is split because "\xBDb" would read b as a further hex digit.
  EXPECT_EQ(login.permissions,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(effect_.kind, FrameEffect::Kind::kLoggedIn);
  const auto events = capture.with_message("received METADATA");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kDebug);
  EXPECT_EQ(events[0].target, "kestrix::vela");
  EXPECT_EQ(events[0].fields.at("permissions"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(FrameDecoderTest, ServerError) {
  LogCapture capture;
  // 0xC3 starts a two-byte sequence that the payload cuts off, so it also becomes U+FFFD.
  const auto error = Control<ControlEvent::ServerError>(StreamMsgType::kError, {'n', 'o', 0xC3});
  EXPECT_EQ(error.message, "no\xEF\xBF\xBD");
  const auto events = capture.with_message("server error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kWarn);
  EXPECT_EQ(events[0].fields.at("message"), "no\xEF\xBF\xBD");
  EXPECT_EQ(effect_.kind, FrameEffect::Kind::kNone);
}

struct DisconnectCase {
  const char* name;
  std::vector<uint8_t> payload;
  RemoveReason reason;
  bool permanent;
};

// Gives each parameter its name in failure output instead of its raw bytes.
void PrintTo(const DisconnectCase& c, std::ostream* os) { *os << c.name; }

class DisconnectTest : public FrameDecoderTest,
                       public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(DisconnectTest, ClearsAuthenticationAndStopsOnlyForGood) {
  const DisconnectCase& c = GetParam();
  LogCapture capture;
  const auto disconnected =
      Control<ControlEvent::Disconnected>(StreamMsgType::kDisconnected, c.payload);
  EXPECT_EQ(disconnected.reason, c.reason);
  EXPECT_EQ(effect_.kind,
            c.permanent ? FrameEffect::Kind::kStopped : FrameEffect::Kind::kLoggedOut);

  const auto events = capture.events();
  // A permanent reason logs a second, error-level entry after the warning. A passing reason logs
  // only the warning.
  ASSERT_EQ(events.size(), c.permanent ? 2u : 1u);
  EXPECT_EQ(events[0].level, log::Level::kWarn);
  EXPECT_EQ(events[0].message, "server disconnected us");
  EXPECT_EQ(events[0].fields.at("reason"), types::remove_reason_name(c.reason));
  if (c.permanent) {
    EXPECT_EQ(events[1].level, log::Level::kError);
    EXPECT_EQ(events[1].message, "permanent disconnect -- stopping");
    EXPECT_EQ(events[1].fields.at("reason"), types::remove_reason_name(c.reason));
  }
}

// The cases expect kUnspecified for a one-byte payload and for the two-byte codes 0x0A, 0x0B and
// 0x13. Only the cases marked true should report kStopped, and the lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Reasons, DisconnectTest,
    ::testing::Values(
        DisconnectCase{"OneByte", {0x06}, RemoveReason::kUnspecified, false},
        DisconnectCase{"Ten", {0x00, 0x0A}, RemoveReason::kUnspecified, false},
        DisconnectCase{"Eleven", {0x00, 0x0B}, RemoveReason::kUnspecified, false},
        DisconnectCase{"Nineteen", {0x00, 0x13}, RemoveReason::kUnspecified, false},
        DisconnectCase{"TimedOut", {0x00, 0x04}, RemoveReason::kTimedOut, false},
        DisconnectCase{"ServerRestarting", {0x00, 0x0F}, RemoveReason::kServerRestarting, false},
        DisconnectCase{"InvalidCredentials", {0x00, 0x00}, RemoveReason::kInvalidCredentials, true},
        DisconnectCase{"InvalidLoginValues", {0x00, 0x01}, RemoveReason::kInvalidLoginValues, true},
        DisconnectCase{"InvalidLoginSize", {0x00, 0x02}, RemoveReason::kInvalidLoginSize, true},
        DisconnectCase{
            "AccountAlreadyConnected", {0x00, 0x06}, RemoveReason::kAccountAlreadyConnected, true},
        DisconnectCase{"FreeAccount", {0x00, 0x09}, RemoveReason::kFreeAccount, true},
        DisconnectCase{
            "ServerUserDoesNotExist", {0x00, 0x11}, RemoveReason::kServerUserDoesNotExist, true},
        DisconnectCase{"InvalidCredentialsNullUser",
                       {0x00, 0x12},
                       RemoveReason::kInvalidCredentialsNullUser,
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameDecoderTest, ContractAssignmentFillsTheMap) {
  LogCapture capture;
  const Contract spy = Contract::stock("SPY");
  const auto assigned =
      Control<ControlEvent::ContractAssigned>(StreamMsgType::kContract, ContractPayload(5, spy));
  EXPECT_EQ(assigned.id, 5);
  EXPECT_EQ(assigned.contract, spy);
  // The effect carries the same id and contract as the event, because the caller updates its map
  // from the effect and not from the event.
  EXPECT_EQ(effect_.kind, FrameEffect::Kind::kContractAssigned);
  EXPECT_EQ(effect_.assigned.id, 5);
  EXPECT_EQ(effect_.assigned.contract, spy);
  const auto events = capture.with_message("contract assigned");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kDebug);
  EXPECT_EQ(events[0].fields.at("id"), "5");
  EXPECT_EQ(events[0].fields.at("contract"), "SPY STOCK");

  const Contract option = Contract::option("SPY", 20240119, true, 470000);
  // A second CONTRACT message for id 5 is decoded and reported in the same way, and this time the
  // contract is an option.
  EXPECT_EQ(
      Control<ControlEvent::ContractAssigned>(StreamMsgType::kContract, ContractPayload(5, option))
          .contract,
      option);
  EXPECT_EQ(effect_.assigned.contract, option);
}

TEST_F(FrameDecoderTest, ContractThatDoesNotParse) {
  LogCapture capture;
  // Four bytes are only enough for the id, so parsing fails. The result is an Error event with the
  // parser's text after the prefix, and no effect.
  const auto error = Control<ControlEvent::Error>(StreamMsgType::kContract, {0, 0, 0, 1});
  const std::string text = "VELA protocol error: CONTRACT payload too short: 4 bytes";
  EXPECT_EQ(error.message, "failed to parse CONTRACT message: " + text);
  const auto events = capture.with_message("failed to parse CONTRACT message");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kWarn);
  EXPECT_EQ(events[0].fields.at("error"), text);
  EXPECT_EQ(effect_.kind, FrameEffect::Kind::kNone);
}

TEST_F(FrameDecoderTest, RequestResponse) {
  LogCapture capture;
  // The payload is req_id 7 and result code 3, each as four big-endian bytes. The two trailing
  // bytes do not stop the parse.
  const auto response = Control<ControlEvent::ReqResponse>(StreamMsgType::kReqResponse,
                                                           {0, 0, 0, 7, 0, 0, 0, 3, 0xAB, 0xCD});
  EXPECT_EQ(response.req_id, 7);
  EXPECT_EQ(response.result, types::StreamResponseType::kInvalidPerms);
  const auto events = capture.with_message("subscription response");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::kDebug);
  EXPECT_EQ(events[0].fields.at("req_id"), "7");
  EXPECT_EQ(events[0].fields.at("result"), "InvalidPerms");
}

TEST_F(FrameDecoderTest, RequestResponsesThatDoNotParse) {
  // The cases are a result field one byte short, an all-ones code that reads as the signed value
  // -1, and the code 7, which has no result type.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{0, 0, 0, 1, 0, 0, 0},
       "VELA protocol error: REQ_RESPONSE payload too short: 7 bytes, expected 8"},
      {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}, "VELA protocol error: unknown REQ_RESPONSE code: -1"},
      {{0, 0, 0, 1, 0, 0, 0, 7}, "VELA protocol error: unknown REQ_RESPONSE code: 7"},
  };
  for (const auto& [payload, text] : cases) {
    LogCapture capture;
    const auto error = Control<ControlEvent::Error>(StreamMsgType::kReqResponse, payload);
    EXPECT_EQ(error.message, "failed to parse REQ_RESPONSE: " + text);
    const auto events = capture.with_message("failed to parse REQ_RESPONSE");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::kWarn);
    EXPECT_EQ(events[0].fields.at("error"), text);
  }
}

TEST_F(FrameDecoderTest, MarketSignalsForgetTicksBarsAndContracts) {
  // Both signals must reset the same state, so the whole setup is repeated for each one.
  for (StreamMsgType signal : {StreamMsgType::kStart, StreamMsgType::kStop}) {
    Decode(StreamMsgType::kContract, ContractPayload(5, Contract::stock("SPY")));
    Decode(StreamMsgType::kOpenInterest, fit_row({5, 1, 2, 3}));
    Decode(StreamMsgType::kOhlcvc, fit_row({5, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The OPEN_INTEREST and OHLCVC frames each start a chain for contract 5, and the CONTRACT
    // frame starts none.
    ASSERT_EQ(DeltaStateTestPeer::prev_tick_count(FrameDecoderTestPeer::delta(decoder_)), 2u);

    LogCapture capture;
    // The signal's payload is not read.
    WholeFrame out = Decode(signal, {0x00});
    ASSERT_TRUE(out.first);
    const auto* control = out.first->get_if<ControlEvent>();
    ASSERT_TRUE(control);
    if (signal == StreamMsgType::kStart) {
      EXPECT_TRUE(control->get_if<ControlEvent::MarketOpen>());
      EXPECT_EQ(capture.with_message("market open signal received").size(), 1u);
    } else {
      EXPECT_TRUE(control->get_if<ControlEvent::MarketClose>());
      EXPECT_EQ(capture.with_message("market close signal received").size(), 1u);
    }
    EXPECT_EQ(capture.events()[0].level, log::Level::kInfo);
    EXPECT_EQ(out.effect.kind, FrameEffect::Kind::kContractsCleared);
    EXPECT_EQ(DeltaStateTestPeer::prev_tick_count(FrameDecoderTestPeer::delta(decoder_)), 0u);
    EXPECT_TRUE(FrameDecoderTestPeer::delta(decoder_).ohlcvc().empty());

    // The next tick reads as absolute values.
    out = Decode(StreamMsgType::kOpenInterest, fit_row({5, 1}));
    EXPECT_EQ(out.first->get_if<VelaEvent::OpenInterest>()->ms_of_day, 1);
    EXPECT_EQ(out.first->get_if<VelaEvent::OpenInterest>()->open_interest, 0);
  }
}

TEST_F(FrameDecoderTest, QuoteFieldsInWireOrder) {
  WholeFrame out = Decode(StreamMsgType::kQuote, fit_row({4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  ASSERT_TRUE(out.first);
  const auto* q = out.first->get_if<VelaEvent::Quote>();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->contract_id, 4);
  EXPECT_EQ(std::vector<int32_t>({q->ms_of_day, q->bid_size, q->bid_exchange, q->bid,
                                  q->bid_condition, q->ask_size, q->ask_exchange, q->ask,
                                  q->ask_condition, q->price_type, q->date}),
            std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Only trades derive bars.
  EXPECT_FALSE(out.second);
}

TEST_F(FrameDecoderTest, TradeFieldsInWireOrder) {
  WholeFrame out = Decode(StreamMsgType::kTrade,
                          fit_row({4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  ASSERT_TRUE(out.first);
  const auto* t = out.first->get_if<VelaEvent::Trade>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->contract_id, 4);
  EXPECT_EQ(std::vector<int32_t>({t->ms_of_day, t->sequence, t->ext_condition1, t->ext_condition2,
                                  t->ext_condition3, t->ext_condition4, t->condition, t->size,
                                  t->exchange, t->price, t->condition_flags, t->price_flags,
                                  t->volume_type, t->records_back, t->price_type, t->date}),
            std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  // Contract 4 has no server bar, so the trade derives none even though bars are derived.
  EXPECT_FALSE(out.second);
}

TEST_F(FrameDecoderTest, OpenInterestAndBarFieldsInWireOrder) {
  WholeFrame oi = Decode(StreamMsgType::kOpenInterest, fit_row({4, 1, 2, 3}));
  const auto* o = oi.first->get_if<VelaEvent::OpenInterest>();
  ASSERT_TRUE(o);
  EXPECT_EQ(std::vector<int32_t>({o->contract_id, o->ms_of_day, o->open_interest, o->date}),
            std::vector<int32_t>({4, 1, 2, 3}));

  WholeFrame bar = Decode(StreamMsgType::kOhlcvc, fit_row({4, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto* b = bar.first->get_if<VelaEvent::Ohlcvc>();
  ASSERT_TRUE(b);
  EXPECT_EQ(std::vector<int32_t>({b->contract_id, b->ms_of_day, b->open, b->high, b->low, b->close,
                                  b->volume, b->count, b->price_type, b->date}),
            std::vector<int32_t>({4, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A server bar is itself the frame's event, and it derives no second one.
  EXPECT_FALSE(bar.second);
}

TEST_F(FrameDecoderTest, TickPayloadsWithoutATick) {
  // The skip marker: nothing at all.
  EXPECT_FALSE(Decode(StreamMsgType::kQuote, {0xCE, 0x12}).first);
  // No value: the raw bytes, also for an empty payload.
  for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{}, {0xAF, 0xFF}}) {
    for (StreamMsgType code : {StreamMsgType::kQuote, StreamMsgType::kTrade,
                               StreamMsgType::kOpenInterest, StreamMsgType::kOhlcvc}) {
      WholeFrame out = Decode(code, payload);
      ASSERT_TRUE(out.first);
      const auto* raw = out.first->get_if<VelaEvent::RawData>();
      ASSERT_TRUE(raw);
      EXPECT_EQ(raw->code, static_cast<uint8_t>(code));
      EXPECT_EQ(raw->payload, payload);
      EXPECT_FALSE(out.second);
    }
  }
}

TEST_F(FrameDecoderTest, UnhandledCodesGiveNothing) {
  // These are codes that decode_control() does not handle, plus 99, which is outside the enum.
  // Each gives one trace log entry, no event and no effect.
  for (StreamMsgType code :
       {StreamMsgType::kCredentials, StreamMsgType::kSessionToken, StreamMsgType::kInfo,
        StreamMsgType::kConnected, StreamMsgType::kPing, StreamMsgType::kReconnected,
        StreamMsgType::kRestart, StreamMsgType::kRemoveQuote, StreamMsgType::kRemoveTrade,
        StreamMsgType::kRemoveOpenInterest, static_cast<StreamMsgType>(99)}) {
    LogCapture capture;
    WholeFrame out = Decode(code, {0x00, 0x06});
    EXPECT_FALSE(out.first);
    EXPECT_FALSE(out.second);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::kTrace);
    EXPECT_EQ(events[0].message, "ignoring unhandled frame type");
    EXPECT_EQ(events[0].fields.at("code"), stream_msg_type_name(code));
    EXPECT_EQ(effect_.kind, FrameEffect::Kind::kNone);
  }
}

// A server bar for contract 5 (open 100, high 110, low 95, close 105, volume 700, count 10, type
// 8).
std::vector<uint8_t> ServerBar() {
  // These are absolute values in the event's field order: time, open, high, low, close, volume,
  // count, price type and date.
  return fit_row({5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102});
}

// A trade for contract 5 with the given time, size, price and price type.
std::vector<uint8_t> TradeRow(int32_t ms, int32_t size, int32_t price, int32_t type) {
  // Following the trade field order, the slots are time, sequence 1, four extended conditions,
  // condition, size, exchange 4, price, four flag or count fields, price type and date.
  return fit_row({5, ms, 1, 0, 0, 0, 0, 0, size, 4, price, 0, 0, 0, 0, type, 20240102});
}

std::vector<int32_t> BarValues(const VelaEvent& event) {
  const auto* b = event.get_if<VelaEvent::Ohlcvc>();
  // An empty result makes any comparison with a bar fail when the event is not a bar.
  if (!b) return {};
  return {b->contract_id, b->ms_of_day, b->open,  b->high,       b->low,
          b->close,       b->volume,    b->count, b->price_type, b->date};
}

TEST_F(FrameDecoderTest, TradesAdvanceTheServerBar) {
  WholeFrame bar = Decode(StreamMsgType::kOhlcvc, ServerBar());
  EXPECT_EQ(BarValues(*bar.first),
            (std::vector<int32_t>{5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102}));

  // Trades are differences from the previous trade of the contract.
  WholeFrame first = Decode(StreamMsgType::kTrade, TradeRow(34260000, 50, 112, 8));
  ASSERT_TRUE(first.first && first.first->get_if<VelaEvent::Trade>());
  EXPECT_EQ(first.first->get_if<VelaEvent::Trade>()->price, 112);
  ASSERT_TRUE(first.second);
  // High rises from 110 to 112, close becomes 112, volume is 700 + 50 = 750, count is 10 + 1 = 11,
  // and the time is the trade's.
  EXPECT_EQ(BarValues(*first.second),
            (std::vector<int32_t>{5, 34260000, 100, 112, 95, 112, 750, 11, 8, 20240102}));

  WholeFrame second = Decode(StreamMsgType::kTrade,
                             fit_row({5, 1000, 0, 0, 0, 0, 0, 0, -45, 0, -22, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(second.first->get_if<VelaEvent::Trade>()->price, 90);
  ASSERT_TRUE(second.second);
  // Low falls from 95 to 90, close is 90, volume is 750 + 5 = 755, and count is 12.
  EXPECT_EQ(BarValues(*second.second),
            (std::vector<int32_t>{5, 34261000, 100, 112, 90, 90, 755, 12, 8, 20240102}));
}

TEST_F(FrameDecoderTest, TradeRescaledIntoTheBarsPriceType) {
  Decode(StreamMsgType::kOhlcvc, ServerBar());
  // A price of 15 at price type 10, against a bar of price type 8.
  WholeFrame out = Decode(StreamMsgType::kTrade, TradeRow(34260000, 1, 15, 10));
  EXPECT_EQ(out.first->get_if<VelaEvent::Trade>()->price, 15);
  ASSERT_TRUE(out.second);
  // The bar keeps its own price type 8 and records the trade's 15 as 1500, while the trade event
  // keeps its raw 15.
  EXPECT_EQ(out.second->get_if<VelaEvent::Ohlcvc>()->close, 1500);
  EXPECT_EQ(out.second->get_if<VelaEvent::Ohlcvc>()->price_type, 8);
}

// A server bar for a contract whose bar is running restarts it from the server's fields: bar,
// trade, bar, trade.
TEST_F(FrameDecoderTest, ASecondServerBarReplacesTheRunningBar) {
  Decode(StreamMsgType::kOhlcvc, ServerBar());
  Decode(StreamMsgType::kTrade, TradeRow(34260000, 50, 112, 8));
  // Differences from the first bar: 34300000, open 120, high 125, low 118, close 121, volume
  // 900, count 20, type 8, same date.
  WholeFrame bar =
      Decode(StreamMsgType::kOhlcvc, fit_row({5, 100000, 20, 15, 23, 16, 200, 10, 0, 0}));
  ASSERT_TRUE(bar.first);
  // A server bar never derives a second event.
  EXPECT_FALSE(bar.second);
  EXPECT_EQ(BarValues(*bar.first),
            (std::vector<int32_t>{5, 34300000, 120, 125, 118, 121, 900, 20, 8, 20240102}));
  // Differences from the first trade: 34310000, size 10, price 130.
  WholeFrame trade = Decode(StreamMsgType::kTrade,
                            fit_row({5, 50000, 0, 0, 0, 0, 0, 0, -40, 0, 18, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(trade.second);
  EXPECT_EQ(BarValues(*trade.second),
            (std::vector<int32_t>{5, 34310000, 120, 130, 118, 130, 910, 21, 8, 20240102}));
}

TEST_F(FrameDecoderTest, NoBarWithoutAServerBar) {
  // A bar for contract 6 does not start a bar for contract 5.
  Decode(StreamMsgType::kOhlcvc, fit_row({6, 1, 2, 3, 4, 5, 6, 7, 8, 9}));  // another contract
  WholeFrame out = Decode(StreamMsgType::kTrade, TradeRow(34260000, 50, 112, 8));
  EXPECT_TRUE(out.first);
  EXPECT_FALSE(out.second);

  Decode(StreamMsgType::kOhlcvc, ServerBar());
  // START drops the running bar, so the next trade derives nothing until a new server bar arrives.
  Decode(StreamMsgType::kStart, {});
  out = Decode(StreamMsgType::kTrade, TradeRow(34260000, 50, 112, 8));
  EXPECT_TRUE(out.first);
  EXPECT_FALSE(out.second);
}

TEST_F(NoDeriveTest, ServerBarsPassButTradesDeriveNothing) {
  WholeFrame bar = Decode(StreamMsgType::kOhlcvc, ServerBar());
  ASSERT_TRUE(bar.first && bar.first->get_if<VelaEvent::Ohlcvc>());
  // Server bars are still stored and initialized when derivation is off.
  ASSERT_EQ(FrameDecoderTestPeer::delta(decoder_).ohlcvc().count(5), 1u);
  EXPECT_TRUE(FrameDecoderTestPeer::delta(decoder_).ohlcvc().at(5).initialized);

  WholeFrame trade = Decode(StreamMsgType::kTrade, TradeRow(34260000, 50, 112, 8));
  EXPECT_TRUE(trade.first && trade.first->get_if<VelaEvent::Trade>());
  EXPECT_FALSE(trade.second);
  // The trade left the stored bar's volume unchanged.
  EXPECT_EQ(FrameDecoderTestPeer::delta(decoder_).ohlcvc().at(5).volume, 700);
}

// Every field of an event, so that two ways of decoding compare exactly.
std::string Exactly(const VelaEvent& event) {
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, VelaEvent::RawData>) {
          std::string text = "RawData " + std::to_string(e.code) + ":";
          for (uint8_t byte : e.payload) text += " " + std::to_string(byte);
          return text;
        } else if constexpr (std::is_same_v<T, VelaEvent::Control>) {
          return Describe(event);
        } else {
          // The variant index separates kinds whose field values happen to match, and every field
          // is printed so that any stale value left in a reused slot shows up.
          std::string text =
              std::to_string(event.value.index()) + " " + std::to_string(e.contract_id);
          std::apply([&](auto... field) { ((text += " " + std::to_string(e.*field)), ...); },
                     types::Fields<T>::kAll);
          return text;
        }
      },
      event.value);
}

// The I/O thread writes tick events in place into ring slots that still hold older events of any
// kind; what it writes must equal what fresh slots get, frame for frame.
TEST(FrameDecoderInPlace, OlderEventsInTheSlotsLeaveNoTrace) {
  const std::vector<std::pair<StreamMsgType, std::vector<uint8_t>>> frames = {
      {StreamMsgType::kOhlcvc, ServerBar()},
      {StreamMsgType::kTrade, TradeRow(34200100, 10, 106, 8)},
      {StreamMsgType::kTrade, TradeRow(34200200, 5, 90, 8)},
      {StreamMsgType::kTrade, fit_row({6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {StreamMsgType::kTrade, fit_row({6, 7, 1})},  // deltas, the rest repeated
      {StreamMsgType::kQuote, fit_row({4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
      {StreamMsgType::kQuote, fit_row({4, 5, -1})},
      {StreamMsgType::kOpenInterest, fit_row({4, 1, 2, 3})},
      {StreamMsgType::kQuote, {}},
      {StreamMsgType::kTrade, {0xAF, 0xFF}},
      {StreamMsgType::kTrade, {0xCE, 0x12}},  // the skip marker
      {StreamMsgType::kStart, {}},
      {StreamMsgType::kTrade, TradeRow(34200300, 1, 100, 8)},  // absolute again, no bar
      {StreamMsgType::kOhlcvc, ServerBar()},
      {StreamMsgType::kTrade, TradeRow(34200400, 2, 120, 7)},
  };
  for (const bool derive : {true, false}) {
    SCOPED_TRACE(derive ? "bars derived" : "no bars derived");
    FrameDecoder fresh(derive);
    FrameDecoder in_place(derive);
    std::vector<std::string> expected;
    std::vector<std::string> got;
    // The stale price 77 would show through if an in-place trade left any field unassigned.
    VelaEvent stale_trade{VelaEvent::Trade{}};
    std::get<VelaEvent::Trade>(stale_trade.value).price = 77;
    // The slots start with a long string, a 300-byte payload and a trade, so each in-place write
    // must replace or overwrite an older event of another or the same kind.
    std::vector<VelaEvent> slots = {
        VelaEvent{ControlEvent{ControlEvent::ServerError{std::string(100, 's')}}},
        VelaEvent{VelaEvent::RawData{1, std::vector<uint8_t>(300, 9)}}, stale_trade};
    size_t next = 0;
    for (const auto& [code, payload] : frames) {
      WholeFrame out = DecodeWholeFrame(fresh, code, payload);
      if (out.first) expected.push_back(Exactly(*out.first));
      if (out.second) expected.push_back(Exactly(*out.second));
      // Control frames do not touch the slots. Their events are compared directly.
      if (tick_field_count(code) == 0) {
        DecodedControl control = in_place.decode_control(code, payload);
        if (control.event) got.push_back(Exactly(*control.event));
        continue;
      }
      // Rotating over three slots means each tick lands on whatever an earlier frame left there.
      VelaEvent& slot = slots[next % slots.size()];
      const DecodedTick tick = in_place.decode_tick_into(code, payload, slot);
      // A skipped payload uses no slot, so `next` does not advance.
      if (!tick.written) continue;
      got.push_back(Exactly(slot));
      ++next;
      if (tick.bar != nullptr) {
        VelaEvent& bar = slots[next++ % slots.size()];
        // The derived bar is copied out at once, because the pointer is valid only until the
        // decoder's next call.
        bar.value = *tick.bar;
        got.push_back(Exactly(bar));
      }
    }
    EXPECT_EQ(got, expected);
    // With bars derived there are 17 events: the three trades of contract 5 that follow a server
    // bar each add one, and the trade after START has no bar. Without derivation there are 14.
    EXPECT_EQ(expected.size(), derive ? 17u : 14u);  // three bars derived
  }
}

}  // namespace
}  // namespace kestrix::vela
