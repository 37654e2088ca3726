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

// The "kind" of each tick's dict.
template <typename Tick>
constexpr std::string_view TickKind() {
  using V = vela::VelaEvent;
  if constexpr (std::is_same_v<Tick, V::Quote>) return "quote";
  if constexpr (std::is_same_v<Tick, V::Trade>) return "trade";
  if constexpr (std::is_same_v<Tick, V::OpenInterest>) return "open_interest";
  if constexpr (std::is_same_v<Tick, V::Ohlcvc>) return "ohlcvc";
}

// Walks a tick's table to store its converted values in key order.
template <typename Tick>
class ValueCollector {
 public:
  explicit ValueCollector(BufferedTick<Tick>& out) : out_(out) {}
  template <KeyName key>
  void Int(int64_t value) {
    out_.values[next_++].i = value;
  }
  template <KeyName key>
  void Float(double value) {
    out_.values[next_++].f = value;
  }
  template <KeyName key>
  void Price(int32_t raw, int32_t price_type) {
    Float<key>(price_to_f64(raw, price_type));
  }

 private:
  BufferedTick<Tick>& out_;
  size_t next_ = 0;
};

// Walks the same table again to put the stored values into a dict, under the same keys: the
// record it is given only leads the walk, its values are not read.
template <typename Tick>
class ValueReplay {
 public:
  ValueReplay(const BufferedTick<Tick>& in, DictBuilder& dict) : in_(in), dict_(dict) {}
  template <KeyName key>
  void Int(int64_t) {
    dict_.Int<key>(in_.values[next_++].i);
  }
  template <KeyName key>
  void Float(double) {
    dict_.Float<key>(in_.values[next_++].f);
  }
  template <KeyName key>
  void Price(int32_t, int32_t) {
    Float<key>(0);
  }

 private:
  const BufferedTick<Tick>& in_;
  DictBuilder& dict_;
  size_t next_ = 0;
};

template <typename Tick>
BufferedTick<Tick> ToBuffered(const Tick& tick) {
  BufferedTick<Tick> out{tick.contract_id, {}};
  ValueCollector<Tick> values(out);
  VisitFields(tick, values);
  return out;
}

template <typename Tick>
Ref ToDict(const BufferedTick<Tick>& e) {
  DictBuilder dict;
  dict.Text<"kind">(TickKind<Tick>());
  dict.Int<"contract_id">(e.contract_id);
  ValueReplay<Tick> values(e, dict);
  VisitFields(Tick{}, values);
  return dict.Finish();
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
        if constexpr (std::is_same_v<T, V::Quote> || std::is_same_v<T, V::Trade> ||
                      std::is_same_v<T, V::OpenInterest> || std::is_same_v<T, V::Ohlcvc>) {
          return {ToBuffered(e)};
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
