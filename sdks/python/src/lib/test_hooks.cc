// Copyright (c) Kestrix developers.
//
// _convert_sample(kind, rows): builds one record of the kind per row, the row giving every field
//   in declaration order, and returns the list of dicts its converter makes.
// _raise_error(kind, detail): raises what an Error of that kind becomes ("status" makes a status
//   with code 14 and `detail` as its message); kind "panic" throws a C++ exception instead.
// _redirect(*, gatehouse_url=None, kora=None, ca_pem=None, vela_servers=None,
//           vela_silence_timeout_ms=None): points every client built afterwards at other servers
//   (redirect.h). Each call replaces the whole record; an argument not given keeps its
//   production value, so _redirect() restores production. Clients already built keep what they
//   were built with.
//     gatehouse_url            str: the full login URL
//     kora                     (host str, port int, tls bool): the historical server of every
//                              configuration
//     ca_pem                   str: PEM trust anchors for the login, the gRPC channel and
//                              streaming
//     vela_servers             list of (host str, port int): the streaming servers, in order
//     vela_silence_timeout_ms  int: how long without a frame ends a streaming connection
//     kora_first_connection_timeout_ms
//                              int: the limit of the historical channel's first connection
// _buffered_events(client): the events waiting in the client's event channel.
// _fork_holding_event_channel(client): os.fork() made while the lock of the client's event channel
//   is held, as the streaming client's consumer thread holds it for every event: the parent lets
//   it go, the child keeps it held, with no thread of its own to let it go. Returns what os.fork
//   returned.

#include "test_hooks.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "event_channel.h"
#include "kestrix_state.h"
#include "method_def.h"
#include "process_objects.h"
#include "redirect.h"

namespace kestrix::python {

// Counts what the channel holds, for the back-pressure tests and the benchmarks, and holds its
// lock across a fork, for the fork tests; the module's own methods never need to.
class EventReceiverTestPeer {
 public:
  // Events queued now, those in hand included. Called only in turn with TakeReady, under the
  // interpreter lock.
  static size_t queued(const EventReceiver& receiver) {
    std::lock_guard lock(receiver.state_->mu);
    return receiver.state_->events.size() + receiver.in_hand_.size();
  }

  static std::unique_lock<std::mutex> Lock(const EventReceiver& receiver) {
    return std::unique_lock(receiver.state_->mu);
  }
};

namespace {

// Fills a record's fields, in declaration order, from the values of one row.
class FieldReader {
 public:
  explicit FieldReader(std::vector<Ref> values) : values_(std::move(values)) {}

  FieldReader& operator()(int32_t& field) { return Read(field, ToInt32); }
  FieldReader& operator()(int64_t& field) { return Read(field, ToInt64); }
  FieldReader& operator()(double& field) { return Read(field, ToDouble); }
  FieldReader& operator()(std::string& field) { return Read(field, ToText); }

  // False with the exception set when a value did not convert or the count was wrong.
  bool Finish(const std::string& kind) const {
    if (!ok_) return false;
    if (wanted_ != values_.size()) {
      PyErr_Format(PyExc_ValueError, "%s takes %zu values, got %zu", kind.c_str(), wanted_,
                   values_.size());
      return false;
    }
    return true;
  }

 private:
  template <typename T>
  FieldReader& Read(T& field, bool (*convert)(PyObject*, const char*, T*)) {
    const size_t index = wanted_++;
    if (ok_ && index < values_.size()) ok_ = convert(values_[index].get(), "rows", &field);
    return *this;
  }

  std::vector<Ref> values_;
  size_t wanted_ = 0;
  bool ok_ = true;
};

// Reads every listed field of `record`, in list order.
template <typename Record>
void Visit(FieldReader& r, Record& record) {
  std::apply([&](auto... field) { (r(record.*field), ...); }, types::Fields<Record>::kAll);
}

// The list of the dicts that the converter makes of one record per row.
template <typename Record>
PyObject* ConvertRows(const std::string& kind, PyObject* rows) {
  std::vector<Ref> items;
  if (!ToItems(rows, "rows", &items)) return nullptr;
  std::vector<Record> records(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    std::vector<Ref> values;
    if (!ToItems(items[i].get(), "rows", &values)) return nullptr;
    FieldReader reader(std::move(values));
    Visit(reader, records[i]);
    if (!reader.Finish(kind)) return nullptr;
  }
  Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < records.size(); ++i) {
    Ref item = record_to_dict(records[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals the item
  }
  return list.release();
}

PyObject* ConvertSample(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"_convert_sample()", {"kind", "rows"}};
    Arguments a(kSignature);
    std::string kind;
    if (!a.Match(args, kwargs) || !a.Text(0, &kind)) return nullptr;
    PyObject* rows = a.object(1);
#define KX_CONVERT_(Record, name, ...) \
  if (kind == #name) return ConvertRows<types::Record>(kind, rows);
    KX_RECORD_TYPES(KX_CONVERT_)
#undef KX_CONVERT_
    return PyErr_Format(PyExc_ValueError, "unknown record kind: %s", kind.c_str());
  });
}

Error MakeError(std::string_view kind, std::string detail) {
  if (kind == "transport") return Error::Transport(std::move(detail));
  if (kind == "status") return Error::From(Status{14, std::move(detail), {}});
  if (kind == "decompress") return Error::Decompress(std::move(detail));
  if (kind == "decode") return Error::Decode(std::move(detail));
  if (kind == "no_data") return Error::NoData();
  if (kind == "auth") return Error::Auth(std::move(detail));
  if (kind == "vela_connection") return Error::VelaConnection(std::move(detail));
  if (kind == "vela_protocol") return Error::VelaProtocol(std::move(detail));
  if (kind == "vela_disconnected") return Error::VelaDisconnected(std::move(detail));
  if (kind == "config") return Error::Config(std::move(detail));
  if (kind == "http") return Error::Http(std::move(detail));
  if (kind == "io") return Error::Io(std::move(detail));
  if (kind == "tls") return Error::Tls(std::move(detail));
  throw std::invalid_argument("unknown error kind: " + std::string(kind));
}

PyObject* RaiseError(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"_raise_error()", {"kind", "detail"}};
    Arguments a(kSignature);
    std::string kind, detail;
    if (!a.Match(args, kwargs) || !a.Text(0, &kind) || !a.Text(1, &detail)) return nullptr;
    if (kind == "panic") throw std::logic_error(detail);
    return Raise(to_py_err(MakeError(kind, std::move(detail))));
  });
}

bool ToPort(PyObject* obj, const char* param, uint16_t* out) {
  int64_t port = 0;
  if (!ToInt64(obj, param, &port)) return false;
  if (port < 0 || port > 65535) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': port %lld out of range", param,
                 static_cast<long long>(port));
    return false;
  }
  *out = static_cast<uint16_t>(port);
  return true;
}

bool ToMilliseconds(PyObject* obj, const char* param, std::chrono::milliseconds* out) {
  int32_t ms = 0;
  if (!ToInt32(obj, param, &ms)) return false;
  if (ms < 0) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': negative time limit", param);
    return false;
  }
  *out = std::chrono::milliseconds(ms);
  return true;
}

// A sequence of exactly `size` items.
bool ToTuple(PyObject* obj, const char* param, size_t size, const char* form,
             std::vector<Ref>* out) {
  if (!ToItems(obj, param, out)) return false;
  if (out->size() != size) {
    PyErr_Format(PyExc_TypeError, "argument '%s': expected %s", param, form);
    return false;
  }
  return true;
}

bool ToKora(PyObject* obj, Redirect::Kora* out) {
  std::vector<Ref> items;
  return ToTuple(obj, "kora", 3, "(host, port, tls)", &items) &&
         ToText(items[0].get(), "kora", &out->host) && ToPort(items[1].get(), "kora", &out->port) &&
         ToBool(items[2].get(), "kora", &out->tls);
}

bool ToServers(PyObject* obj, std::vector<std::pair<std::string, uint16_t>>* out) {
  std::vector<Ref> servers;
  if (!ToItems(obj, "vela_servers", &servers)) return false;
  out->clear();
  for (const Ref& server : servers) {
    std::vector<Ref> items;
    std::pair<std::string, uint16_t> entry;
    if (!ToTuple(server.get(), "vela_servers", 2, "a list of (host, port)", &items) ||
        !ToText(items[0].get(), "vela_servers", &entry.first) ||
        !ToPort(items[1].get(), "vela_servers", &entry.second)) {
      return false;
    }
    out->push_back(std::move(entry));
  }
  return true;
}

// Keyword-only; None stands for the production value.
PyObject* RedirectHook(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    const Py_ssize_t positional = PyTuple_Size(args);
    if (positional != 0) {
      return PyErr_Format(PyExc_TypeError,
                          "_redirect() takes 0 positional arguments but %zd %s given", positional,
                          positional == 1 ? "was" : "were");
    }
    Redirect redirect;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (kwargs != nullptr && PyDict_Next(kwargs, &pos, &key, &value)) {
      std::string name;
      if (!ToText(key, "keyword", &name)) return nullptr;
      bool ok = true;
      if (name == "gatehouse_url") {
        if (value != Py_None) ok = ToText(value, "gatehouse_url", &redirect.wiring.gatehouse_url);
      } else if (name == "kora") {
        if (value != Py_None) ok = ToKora(value, &redirect.kora.emplace());
      } else if (name == "ca_pem") {
        if (value != Py_None) ok = ToText(value, "ca_pem", &redirect.wiring.ca_pem);
      } else if (name == "vela_servers") {
        if (value != Py_None) ok = ToServers(value, &redirect.wiring.vela_servers);
      } else if (name == "vela_silence_timeout_ms") {
        if (value != Py_None) {
          ok = ToMilliseconds(value, "vela_silence_timeout_ms",
                              &redirect.wiring.vela_silence_timeout);
        }
      } else if (name == "vela_login_timeout_ms") {
        if (value != Py_None) {
          ok = ToMilliseconds(value, "vela_login_timeout_ms", &redirect.wiring.vela_login_timeout);
        }
      } else if (name == "kora_first_connection_timeout_ms") {
        if (value != Py_None) {
          ok = ToMilliseconds(value, "kora_first_connection_timeout_ms",
                              &redirect.wiring.kora_first_connection_timeout);
        }
      } else if (name == "vela_ring_size") {
        uint64_t size = 0;
        if (value != Py_None && (ok = ToUint64(value, "vela_ring_size", &size))) {
          redirect.vela_ring_size = static_cast<size_t>(size);
        }
      } else {
        return PyErr_Format(PyExc_TypeError, "_redirect() got an unexpected keyword argument '%U'",
                            key);
      }
      if (!ok) return nullptr;
    }
    SetRedirect(std::move(redirect));
    Py_RETURN_NONE;
  });
}

// The client's event receiver, or null with the exception set.
const std::shared_ptr<EventReceiver>* ReceiverOf(PyObject* args, PyObject* kwargs,
                                                 const Signature& signature) {
  Arguments arguments(signature);
  if (!arguments.Match(args, kwargs)) return nullptr;
  const ProcessObjects* objects = GetProcessObjects();
  if (objects == nullptr) return nullptr;
  PyObject* client = arguments.Instance(0, objects->kestrix_type, "Kestrix");
  if (client == nullptr) return nullptr;
  Result<ReceiverSlot*> rx = ValueOf<KestrixState>(client).rx.get();
  if (!rx.ok()) {
    Raise(to_py_err(std::move(rx).error()));
    return nullptr;
  }
  return &(*rx)->Get();
}

// The number of events waiting in the client's event channel, those its reader has taken in hand
// and not yet returned included (0 when streaming never started).
PyObject* BufferedEvents(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"_buffered_events()", {"client"}};
    const std::shared_ptr<EventReceiver>* receiver = ReceiverOf(args, kwargs, kSignature);
    if (receiver == nullptr) return nullptr;
    return PyLong_FromSize_t(*receiver == nullptr ? 0 : EventReceiverTestPeer::queued(**receiver));
  });
}

PyObject* ForkHoldingEventChannel(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"_fork_holding_event_channel()", {"client"}};
    const std::shared_ptr<EventReceiver>* receiver = ReceiverOf(args, kwargs, kSignature);
    if (receiver == nullptr) return nullptr;
    if (*receiver == nullptr) return PyErr_Format(PyExc_RuntimeError, "streaming not started");
    Ref os(PyImport_ImportModule("os"));
    if (!os) return nullptr;
    std::unique_lock lock = EventReceiverTestPeer::Lock(**receiver);
    Ref pid(PyObject_CallMethod(os.get(), "fork", nullptr));
    if (pid && PyLong_AsLong(pid.get()) == 0) static_cast<void>(lock.release());  // the child
    return pid.release();
  });
}

}  // namespace

PyMethodDef kTestHookMethods[] = {
    {"_convert_sample", AsMethod(ConvertSample), METH_VARARGS | METH_KEYWORDS,
     "_convert_sample(kind, rows)\n--\n\n"},
    {"_raise_error", AsMethod(RaiseError), METH_VARARGS | METH_KEYWORDS,
     "_raise_error(kind, detail)\n--\n\n"},
    {"_redirect", AsMethod(RedirectHook), METH_VARARGS | METH_KEYWORDS,
     "_redirect($module, *, gatehouse_url=None, kora=None, ca_pem=None, vela_servers=None, "
     "vela_silence_timeout_ms=None, vela_login_timeout_ms=None, vela_ring_size=None, "
     "kora_first_connection_timeout_ms=None)\n--\n\n"
     "Points every client built afterwards at other servers; _redirect() restores production."},
    {"_buffered_events", AsMethod(BufferedEvents), METH_VARARGS | METH_KEYWORDS,
     "_buffered_events(client)\n--\n\n"},
    {"_fork_holding_event_channel", AsMethod(ForkHoldingEventChannel), METH_VARARGS | METH_KEYWORDS,
     "_fork_holding_event_channel(client)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace kestrix::python
