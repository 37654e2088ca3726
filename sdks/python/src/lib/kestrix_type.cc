// Copyright (c) Kestrix developers.

#include "kestrix_type.h"

#include <memory>
#include <utility>
#include <vector>

#include "args.h"
#include "config_type.h"
#include "credentials_type.h"
#include "endpoint_methods.h"
#include "errors.h"
#include "heap_type.h"
#include "kestrix_method.h"
#include "kestrix_state.h"
#include "process_objects.h"
#include "redirect.h"
#include "streaming_methods.h"

namespace kestrix::python {

namespace {

// Connects before the object exists, so that a failed login makes no object. The lock is held
// for the whole login and channel set-up: no other Python thread runs meanwhile.
PyObject* New(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"Kestrix.__new__()", {"creds", "config"}};
    Arguments arguments(kSignature);
    if (!arguments.Match(args, kwargs)) return nullptr;
    const ProcessObjects* objects = GetProcessObjects();
    if (objects == nullptr) return nullptr;
    PyObject* creds = arguments.Instance(0, objects->credentials_type, "Credentials");
    if (creds == nullptr) return nullptr;
    PyObject* config_object = arguments.Instance(1, objects->config_type, "Config");
    if (config_object == nullptr) return nullptr;

    DirectConfig config = ConfigValue(config_object);
    const Wiring wiring = ConnectionWiring(&config);
    Result<unified::Kestrix> client =
        unified::Kestrix::connect(CredentialsValue(creds), std::move(config), wiring);
    if (!client.ok()) return Raise(to_py_err(std::move(client).error()));
    return NewValueObject(
        type, KestrixState(std::make_unique<ReceiverSlot>(), std::move(client).value()));
  });
}

PyObject* Repr(PyObject* self) {
  return Guarded([&]() -> PyObject* {
    const Result<bool> streaming = ValueOf<KestrixState>(self).inner.is_streaming();
    if (!streaming.ok()) return PyUnicode_FromString("Kestrix(made in another process)");
    return PyUnicode_FromString(*streaming ? "Kestrix(historical=connected, streaming=connected)"
                                           : "Kestrix(historical=connected, streaming=none)");
  });
}

// The streaming methods (`shutdown` last), then every endpoint method, in the order the class
// lists them.
PyMethodDef* Methods() {
  static std::vector<PyMethodDef>* methods = [] {
    auto* all = new std::vector<PyMethodDef>;
    for (PyMethodDef* def = kStreamingMethods; def->ml_name != nullptr; ++def) {
      all->push_back(*def);
    }
    for (PyMethodDef* def = kEndpointMethods; def->ml_name != nullptr; ++def) all->push_back(*def);
    all->push_back({nullptr, nullptr, 0, nullptr});
    return all;
  }();
  return methods->data();
}

}  // namespace

PyType_Spec& KestrixSpec() {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Kestrix(creds, config)\n--\n\n")},
      {Py_tp_new, reinterpret_cast<void*>(New)},
      // Destruction drops the client with the lock held: streaming stops first, then the
      // historical channel goes. No method can be running, since each holds a reference.
      // In a process made by fork, what the instance holds is left as it is (kestrix_state.h).
      {Py_tp_dealloc, reinterpret_cast<void*>(DeallocValueObject<KestrixState>)},
      {Py_tp_repr, reinterpret_cast<void*>(Repr)},
      {Py_tp_methods, Methods()},
      {0, nullptr},
  };
  static PyType_Spec spec = {
      .name = "builtins.Kestrix",
      .basicsize = sizeof(ValueObject<KestrixState>),
      .itemsize = 0,
      .flags = Py_TPFLAGS_DEFAULT,  // no Py_TPFLAGS_BASETYPE: the class cannot be subclassed
      .slots = slots,
  };
  return spec;
}

}  // namespace kestrix::python
