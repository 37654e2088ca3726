// Copyright (c) Kestrix developers.

#include "vela/frame_decoder.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "log.h"
#include "vela/protocol.h"

namespace kestrix::vela {

namespace {

// A tick message's field count (the message table) is the length of its event's field list.
static_assert(tick_field_count(StreamMsgType::kQuote) == types::kFieldCount<VelaEvent::Quote>);
// These asserts tie each message's field count to its event's field list, so TickEvent's f[i++]
// never reads past the span decode_tick() returns.
static_assert(tick_field_count(StreamMsgType::kTrade) == types::kFieldCount<VelaEvent::Trade>);
static_assert(tick_field_count(StreamMsgType::kOpenInterest) ==
              types::kFieldCount<VelaEvent::OpenInterest>);
static_assert(tick_field_count(StreamMsgType::kOhlcvc) == types::kFieldCount<VelaEvent::Ohlcvc>);

// A tick event of `id` from the tick's fields, which come in the order of the event's list.
template <typename Tick>
Tick TickEvent(int32_t id, std::span<const int32_t> f) {
  // The tick is value-initialized, and then the fold expression assigns the fields through their
  // member pointers in list order. The comma operator sequences each i++ left to right, so f[0]
  // goes to the first field.
  Tick tick{};
  tick.contract_id = id;
  size_t i = 0;
  std::apply([&](auto... field) { ((tick.*field = f[i++]), ...); }, types::Fields<Tick>::kAll);
  return tick;
}

// Writes `value` into `slot`: assigned to the event there when that is of the same kind, which
// for ticks is a plain copy of their fields.
template <typename Alternative>
void Assign(VelaEvent& slot, Alternative&& value) {
  using A = std::remove_cvref_t<Alternative>;
  // When the slot already holds this kind of event, it is assigned in place. Otherwise emplace
  // destroys whatever was in the slot (a string, a byte vector, another tick) and builds the new
  // kind.
  if (A* same = std::get_if<A>(&slot.value)) {
    *same = std::forward<Alternative>(value);
  } else {
    slot.value.template emplace<A>(std::forward<Alternative>(value));
  }
}

}  // namespace

FrameDecoder::FrameDecoder(bool derive_ohlcvc) : derive_ohlcvc_(derive_ohlcvc) {}

DecodedTick FrameDecoder::decode_tick_into(StreamMsgType code, std::span<const uint8_t> payload,
                                           VelaEvent& slot) {
  const auto raw_code = static_cast<uint8_t>(code);
  // The message's field count comes from the message table, so the delta chain and the event agree
  // on n.
  const std::optional<DeltaState::Tick> tick =
      delta_.decode_tick(raw_code, payload, tick_field_count(code));
  if (!tick) {
    // After the skip marker the slot is left untouched and written stays false, so the caller does
    // not commit it. An empty payload, or one with no value, has skipped() false and becomes
    // RawData.
    if (delta_.skipped()) return {};
    Assign(slot, VelaEvent::RawData{raw_code, {payload.begin(), payload.end()}});
    return {.written = true};
  }

  const int32_t id = tick->contract_id;
  const std::span<const int32_t> f = tick->fields;
  switch (code) {
    case StreamMsgType::kQuote:
      Assign(slot, TickEvent<VelaEvent::Quote>(id, f));
      return {.written = true};
    case StreamMsgType::kOpenInterest:
      Assign(slot, TickEvent<VelaEvent::OpenInterest>(id, f));
      return {.written = true};
    case StreamMsgType::kTrade: {
      // The trade is kept as a local so the bar update below can read its fields after it has been
      // copied into the slot.
      const auto trade = TickEvent<VelaEvent::Trade>(id, f);
      Assign(slot, trade);
      if (!derive_ohlcvc_) return {.written = true};
      auto it = delta_.ohlcvc().find(id);
      // find() rather than operator[] means a trade never creates a bar entry. A bar is only
      // derived once a server bar has initialized the contract's accumulator.
      if (it == delta_.ohlcvc().end() || !it->second.initialized) return {.written = true};
      OhlcvcAccumulator& bar = it->second;
      bar.process_trade(trade.ms_of_day, trade.price, trade.size, trade.price_type, trade.date);
      bar_.contract_id = id;
      // The result goes into the member bar_, which is why DecodedTick::bar stays valid only until
      // the decoder's next call.
      types::copy_fields(bar, bar_);
      return {.written = true, .bar = &bar_};
    }
    // Every tick code other than QUOTE, OPEN_INTEREST and TRADE is treated as a server bar.
    default: {
      const auto server_bar = TickEvent<VelaEvent::Ohlcvc>(id, f);
      // operator[] creates the accumulator on the first bar. copy_fields then overwrites whatever
      // bar was running, so a second server bar restarts it. Setting initialized lets later trades
      // of this contract derive bars.
      OhlcvcAccumulator& bar = delta_.ohlcvc()[id];
      types::copy_fields(server_bar, bar);
      bar.initialized = true;
      Assign(slot, server_bar);
      return {.written = true};
    }
  }
}

DecodedControl FrameDecoder::decode_control(StreamMsgType code, std::span<const uint8_t> payload) {
  switch (code) {
    case StreamMsgType::kMetadata: {
      // Bytes that are not valid UTF-8 become replacement characters (see the METADATA and ERROR
      // tests), so this case cannot fail.
      std::string permissions = payload_text(payload);
      KX_LOG(kDebug, log::target::kVela, "received METADATA", {{"permissions", permissions}});
      return {control_event({ControlEvent::LoginSuccess{std::move(permissions)}}),
              {FrameEffect::Kind::kLoggedIn}};
    }
    case StreamMsgType::kError: {
      std::string message = payload_text(payload);
      KX_LOG(kWarn, log::target::kVela, "server error", {{"message", message}});
      return {control_event({ControlEvent::ServerError{std::move(message)}}), {}};
    }
    case StreamMsgType::kDisconnected: {
      const types::RemoveReason reason = parse_remove_reason(payload);
      const std::string_view name = types::remove_reason_name(reason);
      KX_LOG(kWarn, log::target::kVela, "server disconnected us", {{"reason", name}});
      FrameEffect::Kind effect = FrameEffect::Kind::kLoggedOut;
      // Only a permanent reason ends the connection. Any other reason just suspends the session
      // until the next METADATA.
      if (types::is_permanent(reason)) {
        KX_LOG(kError, log::target::kVela, "permanent disconnect -- stopping", {{"reason", name}});
        effect = FrameEffect::Kind::kStopped;
      }
      return {control_event({ControlEvent::Disconnected{reason}}), {effect}};
    }
    case StreamMsgType::kContract: {
      Result<ContractMessage> message = parse_contract_message(payload);
      // A parse failure yields an Error event and no effect, so the contract map is left
      // unchanged.
      if (!message.ok()) {
        const std::string error = message.error().text();
        KX_LOG(kWarn, log::target::kVela, "failed to parse CONTRACT message", {{"error", error}});
        return {control_event({ControlEvent::Error{"failed to parse CONTRACT message: " + error}}),
                {}};
      }
      KX_LOG(kDebug, log::target::kVela, "contract assigned",
             {{"id", message->id}, {"contract", message->contract.to_string()}});
      // The event is built first, copying the contract, so that moving the message into the effect
      // afterwards cannot leave the event with a moved-from contract.
      VelaEvent event =
          control_event({ControlEvent::ContractAssigned{message->id, message->contract}});
      return {std::move(event), {FrameEffect::Kind::kContractAssigned, std::move(message).value()}};
    }
    case StreamMsgType::kStart:
      // Forgets every delta chain and running bar, so the next tick of each key is absolute and
      // trades derive no bar until a new server bar arrives. The kContractsCleared effect tells
      // the caller to drop its contract map.
      delta_.clear();
      KX_LOG(kInfo, log::target::kVela, "market open signal received");
      return {control_event({ControlEvent::MarketOpen{}}), {FrameEffect::Kind::kContractsCleared}};
    case StreamMsgType::kStop:
      delta_.clear();
      KX_LOG(kInfo, log::target::kVela, "market close signal received");
      return {control_event({ControlEvent::MarketClose{}}), {FrameEffect::Kind::kContractsCleared}};
    case StreamMsgType::kReqResponse: {
      Result<ReqResponse> response = parse_req_response(payload);
      if (!response.ok()) {
        const std::string error = response.error().text();
        KX_LOG(kWarn, log::target::kVela, "failed to parse REQ_RESPONSE", {{"error", error}});
        return {control_event({ControlEvent::Error{"failed to parse REQ_RESPONSE: " + error}}), {}};
      }
      KX_LOG(kDebug, log::target::kVela, "subscription response",
             {{"req_id", response->req_id},
              {"result", types::stream_response_type_name(response->result)}});
      return {control_event({ControlEvent::ReqResponse{response->req_id, response->result}}), {}};
    }
    // Any other code, including one outside the enum, gives no event and the kNone effect.
    default:
      KX_LOG(kTrace, log::target::kVela, "ignoring unhandled frame type",
             {{"code", stream_msg_type_name(code)}});
      return {};
  }
}

}  // namespace kestrix::vela
