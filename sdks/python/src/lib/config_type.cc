// Copyright (c) Kestrix developers.

#include "config_type.h"

#include <string>

#include "errors.h"
#include "heap_type.h"

namespace kestrix::python {

namespace {

PyObject* NewConfig(DirectConfig config) {
  PyObject* type = ConfigType();
  if (type == nullptr) return nullptr;
  return NewValueObject(reinterpret_cast<PyTypeObject*>(type), std::move(config));
}

PyObject* Production(PyObject* /*unused*/, PyObject* /*unused*/) {
  return Guarded([]() -> PyObject* { return NewConfig(DirectConfig::production()); });
}

PyObject* Dev(PyObject* /*unused*/, PyObject* /*unused*/) {
  return Guarded([]() -> PyObject* { return NewConfig(DirectConfig::dev()); });
}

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

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(RefuseNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(DeallocValueObject<DirectConfig>)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
PyType_Spec spec = {"builtins.Config", sizeof(ValueObject<DirectConfig>), 0, Py_TPFLAGS_DEFAULT,
                    slots};

}  // namespace

PyObject* ConfigType() {
  static PyObject* type = nullptr;  // process-wide: one class however often the module runs
  if (type == nullptr) type = CreateHeapType(&spec, "Config");
  return type;
}

const DirectConfig& ConfigValue(PyObject* config) { return ValueOf<DirectConfig>(config); }

}  // namespace kestrix::python
