// Copyright (c) Kestrix developers.

#include "vela/frame_decoder.h"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "log.h"
#include "vela/log_target.h"
#include "vela/protocol.h"

namespace kestrix::vela {

namespace {

constexpr std::string_view kTarget = kLogTarget;

// A tick message's field count (the message table) is the length of its event's field list.
static_assert(tick_field_count(StreamMsgType::kQuote) == types::kFieldCount<VelaEvent::Quote>);
static_assert(tick_field_count(StreamMsgType::kTrade) == types::kFieldCount<VelaEvent::Trade>);
static_assert(tick_field_count(StreamMsgType::kOpenInterest) ==
              types::kFieldCount<VelaEvent::OpenInterest>);
static_assert(tick_field_count(StreamMsgType::kOhlcvc) == types::kFieldCount<VelaEvent::Ohlcvc>);

VelaEvent Control(ControlEvent control) { return VelaEvent{std::move(control)}; }

// A tick event of `id` from the tick's fields, which come in the order of the event's list.
template <typename Tick>
Tick TickEvent(int32_t id, std::span<const int32_t> f) {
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
  if (A* same = std::get_if<A>(&slot.value)) {
    *same = std::forward<Alternative>(value);
  } else {
    slot.value.template emplace<A>(std::forward<Alternative>(value));
  }
}

VelaEvent::Ohlcvc BarEvent(int32_t id, const OhlcvcAccumulator& bar) {
  VelaEvent::Ohlcvc event{};
  event.contract_id = id;
  types::copy_fields(bar, event);
  return event;
}

}  // namespace

FrameDecoder::FrameDecoder(bool derive_ohlcvc) : derive_ohlcvc_(derive_ohlcvc) {}

DecodedFrame FrameDecoder::decode_frame(StreamMsgType code, std::span<const uint8_t> payload) {
  switch (code) {
    case StreamMsgType::kMetadata: {
      std::string permissions = payload_text(payload);
      KX_LOG(kDebug, kTarget, "received METADATA", {{"permissions", permissions}});
      return {Control({ControlEvent::LoginSuccess{std::move(permissions)}}),
              {},
              FrameEffect::kLoggedIn};
    }
    case StreamMsgType::kError: {
      std::string message = payload_text(payload);
      KX_LOG(kWarn, kTarget, "server error", {{"message", message}});
      return {Control({ControlEvent::ServerError{std::move(message)}}), {}};
    }
    case StreamMsgType::kDisconnected: {
      const types::RemoveReason reason = parse_remove_reason(payload);
      const std::string_view name = types::remove_reason_name(reason);
      KX_LOG(kWarn, kTarget, "server disconnected us", {{"reason", name}});
      FrameEffect effect = FrameEffect::kLoggedOut;
      if (types::is_permanent(reason)) {
        KX_LOG(kError, kTarget, "permanent disconnect -- stopping", {{"reason", name}});
        effect = FrameEffect::kStopped;
      }
      return {Control({ControlEvent::Disconnected{reason}}), {}, effect};
    }
    case StreamMsgType::kContract: {
      Result<ContractMessage> message = parse_contract_message(payload);
      if (!message.ok()) {
        const std::string error = message.error().text();
        KX_LOG(kWarn, kTarget, "failed to parse CONTRACT message", {{"error", error}});
        return {Control({ControlEvent::Error{"failed to parse CONTRACT message: " + error}}), {}};
      }
      KX_LOG(kDebug, kTarget, "contract assigned",
             {{"id", message->id}, {"contract", message->contract.to_string()}});
      return {Control({ControlEvent::ContractAssigned{message->id, std::move(message->contract)}}),
              {},
              FrameEffect::kContractAssigned};
    }
    case StreamMsgType::kQuote:
    case StreamMsgType::kTrade:
    case StreamMsgType::kOpenInterest:
    case StreamMsgType::kOhlcvc: return decode_tick(code, payload);
    case StreamMsgType::kStart:
      delta_.clear();
      KX_LOG(kInfo, kTarget, "market open signal received");
      return {Control({ControlEvent::MarketOpen{}}), {}, FrameEffect::kContractsCleared};
    case StreamMsgType::kStop:
      delta_.clear();
      KX_LOG(kInfo, kTarget, "market close signal received");
      return {Control({ControlEvent::MarketClose{}}), {}, FrameEffect::kContractsCleared};
    case StreamMsgType::kReqResponse: {
      Result<ReqResponse> response = parse_req_response(payload);
      if (!response.ok()) {
        const std::string error = response.error().text();
        KX_LOG(kWarn, kTarget, "failed to parse REQ_RESPONSE", {{"error", error}});
        return {Control({ControlEvent::Error{"failed to parse REQ_RESPONSE: " + error}}), {}};
      }
      KX_LOG(kDebug, kTarget, "subscription response",
             {{"req_id", response->req_id},
              {"result", types::stream_response_type_name(response->result)}});
      return {Control({ControlEvent::ReqResponse{response->req_id, response->result}}), {}};
    }
    default:
      KX_LOG(kTrace, kTarget, "ignoring unhandled frame type",
             {{"code", stream_msg_type_name(code)}});
      return {};
  }
}

DecodedFrame FrameDecoder::decode_tick(StreamMsgType code, std::span<const uint8_t> payload) {
  DecodedFrame out;
  const TickWritten written = decode_tick_with(code, payload, [&](auto&& event) {
    out.first = VelaEvent{std::forward<decltype(event)>(event)};
  });
  if (written == TickWritten::kTickAndBar) out.second = VelaEvent{BarEvent(bar_id_, *bar_)};
  return out;
}

TickWritten FrameDecoder::decode_tick_into(StreamMsgType code, std::span<const uint8_t> payload,
                                           VelaEvent& slot) {
  return decode_tick_with(
      code, payload, [&](auto&& event) { Assign(slot, std::forward<decltype(event)>(event)); });
}

void FrameDecoder::write_bar(VelaEvent& slot) const { Assign(slot, BarEvent(bar_id_, *bar_)); }

template <typename Put>
TickWritten FrameDecoder::decode_tick_with(StreamMsgType code, std::span<const uint8_t> payload,
                                           Put&& put) {
  const auto raw_code = static_cast<uint8_t>(code);
  const std::optional<DeltaState::Tick> tick =
      delta_.decode_tick(raw_code, payload, tick_field_count(code));
  if (!tick) {
    if (delta_.skipped()) return TickWritten::kNothing;
    put(VelaEvent::RawData{raw_code, {payload.begin(), payload.end()}});
    return TickWritten::kTick;
  }

  const int32_t id = tick->contract_id;
  const std::span<const int32_t> f = tick->fields;
  switch (code) {
    case StreamMsgType::kQuote: put(TickEvent<VelaEvent::Quote>(id, f)); return TickWritten::kTick;
    case StreamMsgType::kOpenInterest:
      put(TickEvent<VelaEvent::OpenInterest>(id, f));
      return TickWritten::kTick;
    case StreamMsgType::kTrade: {
      const auto trade = TickEvent<VelaEvent::Trade>(id, f);
      put(trade);
      if (!derive_ohlcvc_) return TickWritten::kTick;
      auto it = delta_.ohlcvc().find(id);
      if (it == delta_.ohlcvc().end() || !it->second.initialized) return TickWritten::kTick;
      it->second.process_trade(trade.ms_of_day, trade.price, trade.size, trade.price_type,
                               trade.date);
      bar_ = &it->second;
      bar_id_ = id;
      return TickWritten::kTickAndBar;
    }
    default: {
      const auto server_bar = TickEvent<VelaEvent::Ohlcvc>(id, f);
      OhlcvcAccumulator& bar = delta_.ohlcvc()[id];
      types::copy_fields(server_bar, bar);
      bar.initialized = true;
      put(server_bar);
      return TickWritten::kTick;
    }
  }
}

}  // namespace kestrix::vela
