// Copyright (c) Kestrix developers.

#include "credentials_type.h"

#include <string>

#include "args.h"
#include "errors.h"
#include "heap_type.h"
#include "method_def.h"
#include "process_objects.h"
#include "text/escape.h"

namespace kestrix::python {

namespace {

// The email and password may be given by position or by keyword. The first failing step (matching
// the signature, or either argument not being text) returns null with the error left by Arguments.
// The instance is built on the `type` that was called, which can only be Credentials because the
// class cannot be subclassed.
PyObject* New(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"Credentials.__new__()", {"email", "password"}};
    Arguments arguments(kSignature);
    std::string email, password;
    if (!arguments.Match(args, kwargs) || !arguments.Text(0, &email) ||
        !arguments.Text(1, &password)) {
      return nullptr;
    }
    return NewValueObject(type, auth::Credentials::New(std::move(email), std::move(password)));
  });
}

// Being static, this receives no type, so the class comes from the process objects, as the Config
// presets do. A failed read becomes a Python exception through to_py_err and Raise, and no
// instance is made.
PyObject* FromFile(PyObject* /*unused*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{"Credentials.from_file()", {"path"}};
    Arguments arguments(kSignature);
    std::string path;
    if (!arguments.Match(args, kwargs) || !arguments.Text(0, &path)) return nullptr;
    Result<auth::Credentials> credentials = auth::Credentials::from_file(path);
    if (!credentials.ok()) return Raise(to_py_err(std::move(credentials).error()));
    const ProcessObjects* objects = GetProcessObjects();
    if (objects == nullptr) return nullptr;
    return NewValueObject(reinterpret_cast<PyTypeObject*>(objects->credentials_type),
                          std::move(credentials).value());
  });
}

// Only the email, quoted by debug_quote, appears in the text. The password is never read here.
PyObject* Repr(PyObject* self) {
  return Guarded([&]() -> PyObject* {
    const std::string text =
        "Credentials(email=" + text::debug_quote(CredentialsValue(self).email) + ")";
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  });
}

PyMethodDef methods[] = {
    {"from_file", AsMethod(FromFile), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "from_file(path)\n--\n\nLoad credentials from a file (line 1 = email, line 2 = password)."},
    {nullptr, nullptr, 0, nullptr},
};

// Unlike Config, tp_new is New, so Credentials(email, password) can be called directly from
// Python.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Credentials(email, password)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(New)},
    {Py_tp_dealloc, reinterpret_cast<void*>(DeallocValueObject<auth::Credentials>)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {
    .name = "builtins.Credentials",
    .basicsize = sizeof(ValueObject<auth::Credentials>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,  // no Py_TPFLAGS_BASETYPE: the class cannot be subclassed
    .slots = slots,
};

}  // namespace

PyType_Spec& CredentialsSpec() { return spec; }

// The returned reference points into the instance, so it is valid only while that instance lives.
const auth::Credentials& CredentialsValue(PyObject* credentials) {
  return ValueOf<auth::Credentials>(credentials);
}

}  // namespace kestrix::python
