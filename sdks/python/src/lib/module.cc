// Copyright (c) Kestrix developers.
//
// The module's entry point. Initialisation is multi-phase: PyInit_kestrix only hands over the
// definition, and the one execution slot registers the classes and functions. Nothing else runs at
// import: no thread, no runtime, no connection, no change to the environment.

#include <utility>

#include "dataframe.h"
#include "errors.h"
#include "greeks_functions.h"
#include "process_objects.h"
#include "python.h"
#include "ref.h"
#ifdef KESTRIX_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace kestrix::python {

namespace {

constexpr char kDoc[] =
    "Native Orvalon SDK for Python.\n"
    "\n"
    "This package wraps the Kestrix core library: all data parsing, gRPC communication and TCP "
    "streaming happen in compiled code; Python is only the interface.";

int AddObject(PyObject* module, const char* name, Ref value) {
  if (PyModule_AddObject(module, name, value.get()) < 0) return -1;
  static_cast<void>(value.release());  // stolen by the module on success only
  return 0;
}

int AddFunction(PyObject* module, PyObject* module_name, PyMethodDef* def) {
  Ref function(PyCFunction_NewEx(def, module, module_name));
  if (!function) return -1;
  return AddObject(module, def->ml_name, std::move(function));
}

int Exec(PyObject* module) {
  return Guarded([&]() -> int {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "kestrix can only be executed into a module object");
      return -1;
    }
    const ProcessObjects* objects = GetProcessObjects();
    if (objects == nullptr) return -1;
    struct Class {
      const char* name;
      PyObject* type;
    };
    for (const Class& c :
         {Class{"Credentials", objects->credentials_type}, Class{"Config", objects->config_type},
          Class{"Kestrix", objects->kestrix_type}}) {
      if (AddObject(module, c.name, Ref::Borrow(c.type)) < 0) return -1;
    }

    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef* def :
         {&kAllGreeksMethod, &kImpliedVolatilityMethod, &kToDataframeMethod, &kToPolarsMethod}) {
      if (AddFunction(module, module_name.get(), def) < 0) return -1;
    }
#ifdef KESTRIX_TEST_HOOKS
    for (PyMethodDef* def = kTestHookMethods; def->ml_name != nullptr; ++def) {
      if (AddFunction(module, module_name.get(), def) < 0) return -1;
    }
#endif
    return 0;
  });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "kestrix",
    .m_doc = kDoc,
    .m_size = 0,  // no per-module state: the classes are process-wide (process_objects.h)
    .m_methods = nullptr,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

}  // namespace kestrix::python

PyMODINIT_FUNC PyInit_kestrix() { return PyModuleDef_Init(&kestrix::python::definition); }
