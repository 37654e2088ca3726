// Copyright (c) Kestrix developers.

#include "event_convert.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "convert.h"
#include "dict_builder.h"
#include "types/enums.h"
#include "types/price.h"

namespace kestrix::python {

namespace {

using Control = vela::ControlEvent;

BufferedEvent::Control Buffer(const Control& control) {
  return std::visit(
      [](const auto& e) -> BufferedEvent::Control {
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

// The "kind" of each tick's dict.
template <typename Tick>
constexpr auto TickKind() {
  using V = vela::VelaEvent;
  if constexpr (std::is_same_v<Tick, V::Quote>) return KeyName("quote");
  if constexpr (std::is_same_v<Tick, V::Trade>) return KeyName("trade");
  if constexpr (std::is_same_v<Tick, V::OpenInterest>) return KeyName("open_interest");
  if constexpr (std::is_same_v<Tick, V::Ohlcvc>) return KeyName("ohlcvc");
}

// The dict of a tick starts as a copy of this one: "kind", "contract_id", then the table's keys,
// in order, all None (as the records' dicts start, convert.h). Made once and kept for the
// process (borrowed); null when it could not be made (the exception is cleared, and the dict is
// then built from empty). Guarded by the interpreter lock.
template <typename Tick>
PyObject* TickPrototype() {
  static PyObject* prototype = nullptr;
  if (prototype == nullptr) {
    internal::KeyCollector keys;
    keys.Text<"kind">({}).Int<"contract_id">(0);
    VisitFields(Tick{}, keys);
    prototype = keys.Finish().release();
    if (prototype == nullptr) PyErr_Clear();
  }
  return prototype;
}

// The table's visitor interface, keeping only the prices, converted, in key order. Runs on the
// consumer thread, without the interpreter lock, as every conversion of a price does.
template <size_t N>
class PriceConverter {
 public:
  explicit PriceConverter(std::array<double, N>* prices) : prices_(prices) {}
  template <KeyName key>
  void Int(int64_t) {}
  template <KeyName key>
  void Float(double) {}
  template <KeyName key>
  void Text(std::string_view) {}
  template <KeyName key>
  void Price(int32_t raw, int32_t price_type) {
    (*prices_)[next_++] = types::price_to_f64(raw, price_type);
  }

 private:
  std::array<double, N>* prices_;
  size_t next_ = 0;
};

// Builds a tick's dict with the prices that were converted beforehand.
template <size_t N>
class WithConvertedPrices {
 public:
  WithConvertedPrices(DictBuilder* dict, const std::array<double, N>& prices)
      : dict_(dict), prices_(prices) {}
  template <KeyName key>
  void Int(int64_t value) {
    dict_->Int<key>(value);
  }
  template <KeyName key>
  void Float(double value) {
    dict_->Float<key>(value);
  }
  template <KeyName key>
  void Text(std::string_view value) {
    dict_->Text<key>(value);
  }
  template <KeyName key>
  void Price(int32_t, int32_t) {
    dict_->Float<key>(prices_[next_++]);
  }

 private:
  DictBuilder* dict_;
  const std::array<double, N>& prices_;
  size_t next_ = 0;
};

template <typename Tick>
BufferedTick<Tick> Buffer(const Tick& tick) {
  BufferedTick<Tick> buffered{tick, {}};
  PriceConverter converter(&buffered.prices);
  VisitFields(tick, converter);
  return buffered;
}

template <typename Tick>
Ref ToDict(const BufferedTick<Tick>& buffered) {
  DictBuilder dict(TickPrototype<Tick>(), nullptr);
  dict.Constant<"kind", TickKind<Tick>()>();
  dict.Int<"contract_id">(buffered.tick.contract_id);
  WithConvertedPrices visitor(&dict, buffered.prices);
  VisitFields(buffered.tick, visitor);
  return dict.Finish();
}

Ref ToDict(const vela::VelaEvent::RawData& e) {
  Ref dict = DictBuilder().Text<"kind">("raw_data").Int<"code">(e.code).Finish();
  Append(dict, Key<"payload">(),
         Ref(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(e.payload.data()),
                                       static_cast<Py_ssize_t>(e.payload.size()))));
  return dict;
}

Ref ToDict(const BufferedEvent::Control& e) {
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
        if constexpr (std::is_same_v<T, V::Quote> || std::is_same_v<T, V::Trade> ||
                      std::is_same_v<T, V::OpenInterest> || std::is_same_v<T, V::Ohlcvc>) {
          return {Buffer(e)};
        } else if constexpr (std::is_same_v<T, V::RawData>) {
          return {e};
        } else {
          static_assert(std::is_same_v<T, V::Control>);
          return {Buffer(e)};
        }
      },
      event.value);
}

Ref buffered_event_to_dict(const BufferedEvent& event) {
  return std::visit([](const auto& e) { return ToDict(e); }, event.value);
}

}  // namespace kestrix::python
