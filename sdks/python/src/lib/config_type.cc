// Copyright (c) Kestrix developers.

#include "config_type.h"

#include <string>

#include "errors.h"
#include "heap_type.h"
#include "process_objects.h"

namespace kestrix::python {

namespace {

// Wraps the config in a new instance of the process's one Config class, which is looked up through
// the process objects because static methods receive no type argument. When the process objects
// are unavailable the result is null and nothing is made. The config is moved in, so the caller's
// copy is consumed.
PyObject* NewConfig(DirectConfig config) {
  const ProcessObjects* objects = GetProcessObjects();
  if (objects == nullptr) return nullptr;
  return NewValueObject(reinterpret_cast<PyTypeObject*>(objects->config_type), std::move(config));
}

// Both presets build a fresh instance on each call; two calls give two distinct objects holding
// equal configs.
PyObject* Production(PyObject* /*unused*/, PyObject* /*unused*/) {
  return Guarded([]() -> PyObject* { return NewConfig(DirectConfig::production()); });
}

PyObject* Dev(PyObject* /*unused*/, PyObject* /*unused*/) {
  return Guarded([]() -> PyObject* { return NewConfig(DirectConfig::dev()); });
}

// Only the Kora host and port and the number of Vela hosts are shown, not the hosts themselves.
// For example, host "h", port 443 and three Vela hosts give "Config(kora=h:443, vela_hosts=3)".
// The "replace" handler shows invalid UTF-8 in the host as U+FFFD instead of raising.
PyObject* Repr(PyObject* self) {
  return Guarded([&]() -> PyObject* {
    const DirectConfig& config = ConfigValue(self);
    const std::string text = "Config(kora=" + config.kora_host + ":" +
                             std::to_string(config.kora_port) +
                             ", vela_hosts=" + std::to_string(config.vela_hosts.size()) + ")";
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  });
}

PyMethodDef methods[] = {
    {"production", Production, METH_NOARGS | METH_STATIC,
     "production()\n--\n\nProduction configuration (Orvalon primary data centre)."},
    {"dev", Dev, METH_NOARGS | METH_STATIC, "dev()\n--\n\nDev configuration (shorter timeouts)."},
    {nullptr, nullptr, 0, nullptr},
};

// Because tp_new is RefuseNew, calling Config() from Python fails, and instances come only from
// NewConfig.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(RefuseNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(DeallocValueObject<DirectConfig>)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// basicsize covers the whole ValueObject, so the DirectConfig is stored inside the Python object
// itself.
PyType_Spec spec = {
    .name = "builtins.Config",
    .basicsize = sizeof(ValueObject<DirectConfig>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,  // no Py_TPFLAGS_BASETYPE: the class cannot be subclassed
    .slots = slots,
};

}  // namespace

PyType_Spec& ConfigSpec() { return spec; }

const DirectConfig& ConfigValue(PyObject* config) { return ValueOf<DirectConfig>(config); }

}  // namespace kestrix::python
