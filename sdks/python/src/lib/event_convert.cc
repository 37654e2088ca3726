// Copyright (c) Kestrix developers.

#include "event_convert.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "dict_builder.h"
#include "types/enums.h"
#include "types/price.h"

namespace kestrix::python {

namespace {

using types::price_to_f64;
using Control = vela::ControlEvent;

BufferedEvent::Simple ToSimple(const Control& control) {
  using Simple = BufferedEvent::Simple;
  return std::visit(
      [](const auto& e) -> Simple {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Control::LoginSuccess>) {
          return {"login_success", e.permissions, std::nullopt};
        } else if constexpr (std::is_same_v<T, Control::ContractAssigned>) {
          return {"contract_assigned", e.contract.to_string(), e.id};
        } else if constexpr (std::is_same_v<T, Control::ReqResponse>) {
          return {"req_response", std::string(types::stream_response_type_name(e.result)),
                  e.req_id};
        } else if constexpr (std::is_same_v<T, Control::MarketOpen>) {
          return {"market_open", std::nullopt, std::nullopt};
        } else if constexpr (std::is_same_v<T, Control::MarketClose>) {
          return {"market_close", std::nullopt, std::nullopt};
        } else if constexpr (std::is_same_v<T, Control::ServerError>) {
          return {"server_error", e.message, std::nullopt};
        } else if constexpr (std::is_same_v<T, Control::Disconnected>) {
          return {"disconnected", std::string(types::remove_reason_name(e.reason)), std::nullopt};
        } else {
          static_assert(std::is_same_v<T, Control::Error>);
          return {"error", e.message, std::nullopt};
        }
      },
      control.value);
}

// Adds `key` = `value` to `dict`; on failure `dict` becomes null with the exception set.
void Append(Ref& dict, PyObject* key, Ref value) {
  if (!dict) return;
  if (key == nullptr || !value || PyDict_SetItem(dict.get(), key, value.get()) < 0) dict.reset();
}

Ref TextOrNone(const std::optional<std::string>& text) {
  if (!text) return Ref::Borrow(Py_None);
  // A server's text that is not UTF-8 shows U+FFFD rather than failing.
  return Ref(PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "replace"));
}

Ref IntOrNone(const std::optional<int32_t>& value) {
  if (!value) return Ref::Borrow(Py_None);
  return Ref(PyLong_FromLong(*value));
}

Ref ToDict(const BufferedEvent::Quote& e) {
  return DictBuilder()
      .Text<"kind">("quote")
      .Int<"contract_id">(e.contract_id)
      .Int<"ms_of_day">(e.ms_of_day)
      .Int<"bid_size">(e.bid_size)
      .Int<"bid_exchange">(e.bid_exchange)
      .Float<"bid">(e.bid)
      .Int<"bid_condition">(e.bid_condition)
      .Int<"ask_size">(e.ask_size)
      .Int<"ask_exchange">(e.ask_exchange)
      .Float<"ask">(e.ask)
      .Int<"ask_condition">(e.ask_condition)
      .Int<"date">(e.date)
      .Finish();
}

Ref ToDict(const BufferedEvent::Trade& e) {
  return DictBuilder()
      .Text<"kind">("trade")
      .Int<"contract_id">(e.contract_id)
      .Int<"ms_of_day">(e.ms_of_day)
      .Int<"sequence">(e.sequence)
      .Int<"condition">(e.condition)
      .Int<"size">(e.size)
      .Int<"exchange">(e.exchange)
      .Float<"price">(e.price)
      .Int<"price_raw">(e.price_raw)
      .Int<"price_type">(e.price_type)
      .Int<"condition_flags">(e.condition_flags)
      .Int<"price_flags">(e.price_flags)
      .Int<"volume_type">(e.volume_type)
      .Int<"records_back">(e.records_back)
      .Int<"date">(e.date)
      .Finish();
}

Ref ToDict(const BufferedEvent::OpenInterest& e) {
  return DictBuilder()
      .Text<"kind">("open_interest")
      .Int<"contract_id">(e.contract_id)
      .Int<"ms_of_day">(e.ms_of_day)
      .Int<"open_interest">(e.open_interest)
      .Int<"date">(e.date)
      .Finish();
}

Ref ToDict(const BufferedEvent::Ohlcvc& e) {
  return DictBuilder()
      .Text<"kind">("ohlcvc")
      .Int<"contract_id">(e.contract_id)
      .Int<"ms_of_day">(e.ms_of_day)
      .Float<"open">(e.open)
      .Float<"high">(e.high)
      .Float<"low">(e.low)
      .Float<"close">(e.close)
      .Int<"volume">(e.volume)
      .Int<"count">(e.count)
      .Int<"date">(e.date)
      .Finish();
}

Ref ToDict(const BufferedEvent::RawData& e) {
  Ref dict = DictBuilder().Text<"kind">("raw_data").Int<"code">(e.code).Finish();
  Append(dict, Key<"payload">(),
         Ref(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(e.payload.data()),
                                       static_cast<Py_ssize_t>(e.payload.size()))));
  return dict;
}

Ref ToDict(const BufferedEvent::Simple& e) {
  Ref dict = DictBuilder().Text<"kind">(e.kind).Finish();
  Append(dict, Key<"detail">(), TextOrNone(e.detail));
  Append(dict, Key<"id">(), IntOrNone(e.id));
  return dict;
}

}  // namespace

BufferedEvent vela_event_to_buffered(const vela::VelaEvent& event) {
  return std::visit(
      [](const auto& e) -> BufferedEvent {
        using T = std::decay_t<decltype(e)>;
        using V = vela::VelaEvent;
        if constexpr (std::is_same_v<T, V::Quote>) {
          return {BufferedEvent::Quote{e.contract_id, e.ms_of_day, e.bid_size, e.bid_exchange,
                                       price_to_f64(e.bid, e.price_type), e.bid_condition,
                                       e.ask_size, e.ask_exchange,
                                       price_to_f64(e.ask, e.price_type), e.ask_condition, e.date}};
        } else if constexpr (std::is_same_v<T, V::Trade>) {
          return {BufferedEvent::Trade{e.contract_id, e.ms_of_day, e.sequence, e.condition, e.size,
                                       e.exchange, price_to_f64(e.price, e.price_type), e.price,
                                       e.price_type, e.condition_flags, e.price_flags,
                                       e.volume_type, e.records_back, e.date}};
        } else if constexpr (std::is_same_v<T, V::OpenInterest>) {
          return {BufferedEvent::OpenInterest{e.contract_id, e.ms_of_day, e.open_interest, e.date}};
        } else if constexpr (std::is_same_v<T, V::Ohlcvc>) {
          return {BufferedEvent::Ohlcvc{
              e.contract_id, e.ms_of_day, price_to_f64(e.open, e.price_type),
              price_to_f64(e.high, e.price_type), price_to_f64(e.low, e.price_type),
              price_to_f64(e.close, e.price_type), e.volume, e.count, e.date}};
        } else if constexpr (std::is_same_v<T, V::RawData>) {
          return {BufferedEvent::RawData{e.code, e.payload}};
        } else {
          static_assert(std::is_same_v<T, V::Control>);
          return {ToSimple(e)};
        }
      },
      event.value);
}

Ref buffered_event_to_dict(const BufferedEvent& event) {
  return std::visit([](const auto& e) { return ToDict(e); }, event.value);
}

}  // namespace kestrix::python
