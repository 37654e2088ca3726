// Copyright (c) Kestrix developers.

#include "streaming_methods.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "args.h"
#include "error.h"
#include "errors.h"
#include "event_channel.h"
#include "event_convert.h"
#include "for_each.h"
#include "gil.h"
#include "kestrix_method.h"
#include "kestrix_state.h"
#include "ref.h"
#include "result.h"
#include "text/escape.h"
#include "types/enums.h"
#include "unified.h"
#include "vela/contract.h"

namespace kestrix::python {

namespace {

constexpr char kNotStarted[] = "streaming not started -- call start_streaming() first";

PyObject* NewText(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// The request id as an int, or the request's error raised.
PyObject* RequestId(Result<int32_t> result) {
  if (!result.ok()) return Raise(to_py_err(std::move(result).error()));
  return PyLong_FromLong(*result);
}

// --- Starting and stopping. ---

// The handler owns the sending end: the channel closes once the streaming client releases it,
// after the connection has ended or on stop. The channel holds as many events as the event ring,
// so that back pressure from a slow consumer reaches the ring and the socket.
template <bool kDeriveOhlcvc>
PyObject* Start(const KestrixState& kx, const Arguments& /*unused*/) {
  Result<ReceiverSlot*> rx = kx.rx.get();
  if (!rx.ok()) return Raise(to_py_err(std::move(rx).error()));
  const unified::Kestrix& inner = kx.inner;
  auto [sender, receiver] = MakeEventChannel(inner.event_capacity());
  unified::Kestrix::EventHandler handler =
      [sender = std::make_shared<EventSender>(std::move(sender))](const vela::VelaEvent& event) {
        sender->Send(vela_event_to_buffered(event));
      };
  Result<void> started = kDeriveOhlcvc ? inner.start_streaming(std::move(handler))
                                       : inner.start_streaming_no_ohlcvc(std::move(handler));
  if (!started.ok()) return Raise(to_py_err(std::move(started).error()));
  (*rx)->Set(std::move(receiver));
  Py_RETURN_NONE;
}

PyObject* IsStreaming(const KestrixState& kx, const Arguments& /*unused*/) {
  Result<bool> streaming = kx.inner.is_streaming();
  if (!streaming.ok()) return Raise(to_py_err(std::move(streaming).error()));
  return PyBool_FromLong(*streaming ? 1 : 0);
}

// Stops streaming with the lock held; the historical client stays connected. The handler may be
// waiting for room in the channel: it is released before the stop joins it. `stop_streaming`
// drops the event receiver; `shutdown` keeps it, so that next_event still hands out what was
// buffered before the stop.
template <bool kKeepEvents>
PyObject* Stop(const KestrixState& kx, const Arguments& /*unused*/) {
  Result<ReceiverSlot*> rx = kx.rx.get();
  if (!rx.ok()) return Raise(to_py_err(std::move(rx).error()));
  (*rx)->ReleaseSender();
  if (Result<void> stopped = kx.inner.stop_streaming(); !stopped.ok()) {
    return Raise(to_py_err(std::move(stopped).error()));
  }
  if (!kKeepEvents) (*rx)->Set(nullptr);
  Py_RETURN_NONE;
}

// --- Subscriptions. ---

using ContractRequest = Result<int32_t> (unified::Kestrix::*)(const vela::Contract&) const;

template <ContractRequest kRequest>
PyObject* StockRequest(const KestrixState& kx, const Arguments& a) {
  std::string symbol;
  if (!a.Text(0, &symbol)) return nullptr;
  return RequestId((kx.inner.*kRequest)(vela::Contract::stock(std::move(symbol))));
}

template <ContractRequest kRequest>
PyObject* OptionRequest(const KestrixState& kx, const Arguments& a) {
  std::string symbol;
  int32_t exp_date = 0;
  bool is_call = false;
  int32_t strike = 0;
  if (!a.Text(0, &symbol) || !a.Int32(1, &exp_date) || !a.Bool(2, &is_call) ||
      !a.Int32(3, &strike)) {
    return nullptr;
  }
  return RequestId(
      (kx.inner.*kRequest)(vela::Contract::option(std::move(symbol), exp_date, is_call, strike)));
}

// `text` upper-cased with the interpreter's full Unicode mapping ("ß" becomes "SS").
bool UpperCase(const std::string& text, std::string* out) {
  Ref str(NewText(text));
  if (!str) return false;
  Ref upper(PyObject_CallMethod(str.get(), "upper", nullptr));
  return upper && ToText(upper.get(), "sec_type", out);
}

PyObject* SubscribeFullTrades(const KestrixState& kx, const Arguments& a) {
  std::string text, upper;
  if (!a.Text(0, &text) || !UpperCase(text, &upper)) return nullptr;
  std::optional<types::SecType> sec_type;
  if (upper == "STOCK") sec_type = types::SecType::kStock;
  if (upper == "OPTION") sec_type = types::SecType::kOption;
  if (upper == "INDEX") sec_type = types::SecType::kIndex;
  if (!sec_type) {
    return Raise({PythonError::Type::kValueError, "unknown sec_type: " + text::debug_quote(upper) +
                                                      " (expected STOCK, OPTION, or INDEX)"});
  }
  return RequestId(kx.inner.subscribe_full_trades(*sec_type));
}

// --- Queries. ---

PyObject* ContractMap(const KestrixState& kx, const Arguments& /*unused*/) {
  auto contracts = kx.inner.contract_map();
  if (!contracts.ok()) return Raise(to_py_err(std::move(contracts).error()));
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [id, contract] : *contracts) {
    Ref key(PyLong_FromLong(id));
    Ref value(NewText(contract.to_string()));
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* ContractLookup(const KestrixState& kx, const Arguments& a) {
  int32_t id = 0;
  if (!a.Int32(0, &id)) return nullptr;
  auto contract = kx.inner.contract_lookup(id);
  if (!contract.ok()) return Raise(to_py_err(std::move(contract).error()));
  if (!contract->has_value()) Py_RETURN_NONE;
  return NewText((*contract)->to_string());
}

PyObject* ActiveSubscriptions(const KestrixState& kx, const Arguments& /*unused*/) {
  auto subscriptions = kx.inner.active_subscriptions();
  if (!subscriptions.ok()) return Raise(to_py_err(std::move(subscriptions).error()));
  Ref list(PyList_New(static_cast<Py_ssize_t>(subscriptions->size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& [kind, contract] : *subscriptions) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    Ref kind_name(NewText(std::string(types::subscription_kind_name(kind))));
    Ref contract_text(NewText(contract.to_string()));
    if (!kind_name || !contract_text ||
        PyDict_SetItemString(dict.get(), "kind", kind_name.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "contract", contract_text.get()) < 0) {
      return nullptr;
    }
    PyList_SetItem(list.get(), i++, dict.release());  // steals the dict
  }
  return list.release();
}

// --- Events. ---

// Serves an event already queued without releasing the interpreter lock; otherwise waits with the
// lock released, and other callers wait side by side, each up to its own time-out. The lock is
// taken about every kSignalCheckInterval to run the signal handlers, and only ever before an
// event is taken, so that a handler that raises never loses one; in a child that a handler forked,
// the wait ends at once and its place in line is left as it is (EventReceiver::Waiter).
PyObject* NextEvent(const KestrixState& kx, const Arguments& a) {
  using Clock = EventReceiver::Clock;
  uint64_t timeout_ms = 0;
  if (!a.Uint64(0, &timeout_ms)) return nullptr;
  Result<ReceiverSlot*> rx = kx.rx.get();
  if (!rx.ok()) return Raise(to_py_err(std::move(rx).error()));
  const std::shared_ptr<EventReceiver>& current = (*rx)->Get();
  if (current == nullptr) return Raise({PythonError::Type::kRuntimeError, kNotStarted});
  // An event already waiting is served at once, with the lock kept (the interpreter checks
  // signals between bytecodes anyway), and without reading the clock.
  std::optional<BufferedEvent> event = current->TakeReady();
  if (!event) {
    const std::optional<Clock::time_point> deadline = EventReceiver::DeadlineIn(timeout_ms);
    EventReceiver::Waiter waiter(current);  // holds the receiver: the slot may change meanwhile
    std::optional<Error> refused;
    const AfterHandlers after = WaitInterruptibly([&](auto slice) {
      const Clock::time_point slice_end = Clock::now() + slice;
      Result<EventReceiver::Taken> taken =
          waiter.Take(deadline ? std::min(*deadline, slice_end) : slice_end);
      if (!taken.ok()) {
        refused = std::move(taken).error();
        return true;
      }
      event = std::move(taken->event);
      return event.has_value() || taken->closed || (deadline && Clock::now() >= *deadline);
    });
    if (after != AfterHandlers::kGoOn) return nullptr;
    if (refused) return Raise(to_py_err(std::move(*refused)));
  }
  if (!event) Py_RETURN_NONE;
  return buffered_event_to_dict(*event).release();
}

// --- The table. ---

// Every streaming method, in the order the class lists them: its name, for one that takes
// arguments their names (its Signature and its text signature both come from them), the function
// that does its work, and its documentation.
#define KX_STREAMING_METHODS(NOARGS, ARGS)                                                \
  NOARGS(start_streaming, Start<true>,                                                    \
         "Start VELA streaming. Events are buffered; poll with ``next_event()``.")        \
  NOARGS(start_streaming_no_ohlcvc, Start<false>,                                         \
         "Start VELA streaming with OHLCVC derivation disabled.")                         \
  NOARGS(is_streaming, IsStreaming, "Whether the streaming connection is active.")        \
  ARGS(subscribe_quotes, (symbol), StockRequest<&unified::Kestrix::subscribe_quotes>,     \
       "Subscribe to quote data for a stock symbol.")                                     \
  ARGS(subscribe_trades, (symbol), StockRequest<&unified::Kestrix::subscribe_trades>,     \
       "Subscribe to trade data for a stock symbol.")                                     \
  ARGS(subscribe_open_interest, (symbol),                                                 \
       StockRequest<&unified::Kestrix::subscribe_open_interest>,                          \
       "Subscribe to open interest data for a stock symbol.")                             \
  ARGS(subscribe_option_quotes, (symbol, exp_date, is_call, strike),                      \
       OptionRequest<&unified::Kestrix::subscribe_quotes>,                                \
       "Subscribe to quote data for an option contract.")                                 \
  ARGS(subscribe_option_trades, (symbol, exp_date, is_call, strike),                      \
       OptionRequest<&unified::Kestrix::subscribe_trades>,                                \
       "Subscribe to trade data for an option contract.")                                 \
  ARGS(subscribe_option_open_interest, (symbol, exp_date, is_call, strike),               \
       OptionRequest<&unified::Kestrix::subscribe_open_interest>,                         \
       "Subscribe to open interest data for an option contract.")                         \
  ARGS(subscribe_full_trades, (sec_type), SubscribeFullTrades,                            \
       "Subscribe to all trades for a security type (full trade stream).")                \
  ARGS(unsubscribe_quotes, (symbol), StockRequest<&unified::Kestrix::unsubscribe_quotes>, \
       "Unsubscribe from quote data for a stock symbol.")                                 \
  ARGS(unsubscribe_trades, (symbol), StockRequest<&unified::Kestrix::unsubscribe_trades>, \
       "Unsubscribe from trade data for a stock symbol.")                                 \
  ARGS(unsubscribe_open_interest, (symbol),                                               \
       StockRequest<&unified::Kestrix::unsubscribe_open_interest>,                        \
       "Unsubscribe from open interest data for a stock symbol.")                         \
  ARGS(unsubscribe_option_quotes, (symbol, exp_date, is_call, strike),                    \
       OptionRequest<&unified::Kestrix::unsubscribe_quotes>,                              \
       "Unsubscribe from quote data for an option contract.")                             \
  ARGS(unsubscribe_option_trades, (symbol, exp_date, is_call, strike),                    \
       OptionRequest<&unified::Kestrix::unsubscribe_trades>,                              \
       "Unsubscribe from trade data for an option contract.")                             \
  NOARGS(contract_map, ContractMap,                                                       \
         "Get the current contract map (server-assigned IDs -> contract strings).")       \
  ARGS(contract_lookup, (id), ContractLookup,                                             \
       "Look up a single contract by its server-assigned ID.")                            \
  NOARGS(active_subscriptions, ActiveSubscriptions,                                       \
         "Get a snapshot of currently active subscriptions.")                             \
  ARGS(next_event, (timeout_ms), NextEvent,                                               \
       "Poll for the next VELA event.\n"                                                  \
       "\n"                                                                               \
       "Args:\n"                                                                          \
       "    timeout_ms: Maximum time to wait in milliseconds.\n"                          \
       "\n"                                                                               \
       "Returns:\n"                                                                       \
       "    A dict with a ``kind`` key, or None on timeout."                              \
       " Raises RuntimeError if streaming has\n"                                          \
       "    not been started.")                                                           \
  NOARGS(stop_streaming, Stop<false>, "Stop streaming (historical remains active).")      \
  NOARGS(shutdown, Stop<true>, "Shut down everything (streaming + drop historical).")

#define KX_PARAMETER_NAME_(param) #param
#define KX_PARAMETERS_(...) __VA_ARGS__
#define KX_PARAMETERS_TEXT_(...) #__VA_ARGS__

// The Signature of each method, named after the method.
namespace signatures {
#define KX_EMPTY_(name, function, doc) constexpr Signature name{"Kestrix." #name "()", {}};
#define KX_SIGNATURE_(name, params, function, doc) \
  constexpr Signature name{"Kestrix." #name "()",  \
                           {KX_FOR_EACH(KX_PARAMETER_NAME_, KX_PARAMETERS_ params)}};
KX_STREAMING_METHODS(KX_EMPTY_, KX_SIGNATURE_)
#undef KX_SIGNATURE_
#undef KX_EMPTY_
}  // namespace signatures

}  // namespace

// The table's entries, each with its text signature in front of its documentation.
#define KX_NOARGS_ROW_(name, function, doc) \
  KestrixMethod<signatures::name, function>(#name, #name "($self)\n--\n\n" doc),
#define KX_ARGS_ROW_(name, params, function, doc) \
  KestrixMethod<signatures::name, function>(      \
      #name, #name "($self, " KX_PARAMETERS_TEXT_ params ")\n--\n\n" doc),

// clang-format off
PyMethodDef kStreamingMethods[] = {
    KX_STREAMING_METHODS(KX_NOARGS_ROW_, KX_ARGS_ROW_)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

#undef KX_ARGS_ROW_
#undef KX_NOARGS_ROW_
#undef KX_PARAMETERS_TEXT_
#undef KX_PARAMETERS_
#undef KX_PARAMETER_NAME_
#undef KX_STREAMING_METHODS

}  // namespace kestrix::python
