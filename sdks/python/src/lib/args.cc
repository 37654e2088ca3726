// Copyright (c) Kestrix developers.

#include "args.h"

#include <limits>
#include <string_view>

namespace kestrix::python {

namespace {

void SetTypeError(const std::string& message) { PyErr_SetString(PyExc_TypeError, message.c_str()); }

// Every per-argument message starts with this text: param "email" gives "argument 'email': ".
std::string ArgumentPrefix(const char* param) { return std::string("argument '") + param + "': "; }

// 'a', or 'a' and 'b', or 'a', 'b', and 'c'.
std::string ParameterList(const std::vector<const char*>& names) {
  // Three names give "'a', 'b', and 'c'": at i=1 a comma and a space go in, and at i=2 a comma and
  // " and ". Two names give "'a' and 'b'" with no comma, and one name gives "'a'".
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) list += ',';
      list += (i == names.size() - 1) ? " and " : " ";
    }
    list += '\'';
    list += names[i];
    list += '\'';
  }
  return list;
}

// Text of a str object for a message; never fails (unencodable characters are escaped).
std::string MessageText(PyObject* str) {
  // With backslashreplace, unencodable characters do not make the encoding fail. If it still
  // fails, the error is cleared so that the caller can go on and set its own exception.
  Ref bytes(PyUnicode_AsEncodedString(str, "utf-8", "backslashreplace"));
  if (!bytes) {
    PyErr_Clear();
    return "?";
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    PyErr_Clear();
    return "?";
  }
  return std::string(data, static_cast<size_t>(size));
}

// A TypeError raised while converting an argument is raised again with the parameter's name in
// front of its text; any other exception (and any subclass of TypeError) passes unchanged.
void NameParameterInTypeError(const char* param) {
  if (!PyErr_Occurred()) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // PyErr_Fetch clears the indicator and hands over owned references, so each path below must
  // either restore them or release them.
  PyErr_Fetch(&type, &value, &traceback);
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  // Normalizing turns `value` into an exception instance, whose str() is the message text rather
  // than a raw argument tuple.
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  Ref text(value != nullptr ? PyObject_Str(value) : PyUnicode_FromString(""));
  // If str() fails, its exception stays set in place of the original TypeError.
  if (!text) return;
  // "'str' object cannot be interpreted as an integer" becomes "argument 'n': 'str' object cannot
  // be interpreted as an integer".
  SetTypeError(ArgumentPrefix(param) + MessageText(text.get()));
}

// Returns false so that converters can end with `return RaiseOutOfRange(param);`.
bool RaiseOutOfRange(const char* param) {
  PyErr_SetString(
      PyExc_OverflowError,
      (ArgumentPrefix(param) + "out of range integral type conversion attempted").c_str());
  return false;
}

// The int value of `obj` through __index__, or null with the exception set.
Ref IndexOf(PyObject* obj, const char* param) {
  // PyNumber_Index accepts an int or any object with __index__, and raises TypeError for anything
  // else.
  Ref index(PyNumber_Index(obj));
  if (!index) NameParameterInTypeError(param);
  return index;
}

bool IsSequence(PyObject* obj) {
  // Lists and tuples are accepted directly, which skips the import and the isinstance call.
  if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
  Ref abc(PyImport_ImportModule("collections.abc"));
  // An import failure leaves its exception set; ToItems checks for it to tell this apart from "not
  // a sequence".
  if (!abc) return false;
  Ref sequence(PyObject_GetAttrString(abc.get(), "Sequence"));
  if (!sequence) return false;
  const int is = PyObject_IsInstance(obj, sequence.get());
  // An error from isinstance is cleared and counted as "not a sequence", so the caller raises its
  // own wrong-type error.
  if (is < 0) PyErr_Clear();
  return is > 0;
}

bool IsNumpyBool(PyObject* obj) {
  // Matching on the type's module and name means numpy never has to be imported.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref module(PyObject_GetAttrString(type, "__module__"));
  Ref name(PyObject_GetAttrString(type, "__name__"));
  if (!module || !name || !PyUnicode_Check(module.get()) || !PyUnicode_Check(name.get())) {
    // A missing or non-str attribute means "not numpy's bool". The error is cleared so that ToBool
    // can raise its own TypeError.
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

std::string TypeName(PyObject* obj) {
  // __qualname__ keeps nesting, for example "Outer.Inner". Any failure gives "?".
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return "?";
  }
  return MessageText(name.get());
}

bool RaiseWrongType(PyObject* obj, const char* param, const char* expected) {
  std::string reason;
  if (obj == Py_None) {
    reason = "'None' is not an instance of '";
  } else {
    reason = "'";
    reason += TypeName(obj);
    reason += "' object is not an instance of '";
  }
  reason += expected;
  reason += '\'';
  SetTypeError(ArgumentPrefix(param) + reason);
  return false;
}

bool ToText(PyObject* obj, const char* param, std::string* out) {
  if (!PyUnicode_Check(obj)) return RaiseWrongType(obj, param, "str");
  Ref bytes(PyUnicode_AsUTF8String(obj));
  if (!bytes) return false;  // UnicodeEncodeError, unchanged
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
  out->assign(data, static_cast<size_t>(size));
  return true;
}

bool ToItems(PyObject* obj, const char* param, std::vector<Ref>* out) {
  // A str is itself a Sequence, so it is refused first; otherwise "ab" would be taken as ['a',
  // 'b'].
  if (PyUnicode_Check(obj)) {
    SetTypeError(ArgumentPrefix(param) + "a str cannot be taken as a list");
    return false;
  }
  if (!IsSequence(obj)) {
    // IsSequence returns false with an exception set only when the import or lookup of
    // collections.abc failed; that exception is kept.
    if (PyErr_Occurred()) return false;
    return RaiseWrongType(obj, param, "Sequence");
  }
  Ref iter(PyObject_GetIter(obj));
  if (!iter) return false;
  out->clear();
  // The size only sizes the reserve. A sequence whose len() fails is still read, and the vector
  // grows as needed.
  const Py_ssize_t hint = PyObject_Size(obj);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    out->reserve(static_cast<size_t>(hint));
  }
  while (Ref item{PyIter_Next(iter.get())}) out->push_back(std::move(item));
  // PyIter_Next returns null both at the end and on error, so the pending exception decides which.
  // On error, `out` keeps the items read so far.
  return !PyErr_Occurred();
}

bool ToTextList(PyObject* obj, const char* param, std::vector<std::string>* out) {
  std::vector<Ref> items;
  if (!ToItems(obj, param, &items)) return false;
  out->clear();
  out->reserve(items.size());
  for (const Ref& item : items) {
    std::string text;
    // A non-str element is reported under the list's parameter name. `out` keeps the texts that
    // come before it.
    if (!ToText(item.get(), param, &text)) return false;
    out->push_back(std::move(text));
  }
  return true;
}

bool ToDouble(PyObject* obj, const char* param, double* out) {
  const double value = PyFloat_AsDouble(obj);
  // -1.0 is also a valid result, so only a pending exception marks failure.
  if (value == -1.0 && PyErr_Occurred()) {
    // A TypeError, for example from a str, gets the parameter name. An OverflowError from a huge
    // int passes on unchanged.
    NameParameterInTypeError(param);
    return false;
  }
  *out = value;
  return true;
}

bool ToBool(PyObject* obj, const char* param, bool* out) {
  // PyBool_Check accepts only True and False, so a plain int such as 1 falls through to the
  // TypeError.
  if (PyBool_Check(obj)) {
    *out = obj == Py_True;
    return true;
  }
  if (IsNumpyBool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    *out = truth != 0;
    return true;
  }
  return RaiseWrongType(obj, param, "bool");
}

bool ToInt64(PyObject* obj, const char* param, int64_t* out) {
  Ref index = IndexOf(obj, param);
  if (!index) return false;
  int overflow = 0;
  // Overflow is reported through the flag instead of an exception, so the OverflowError can carry
  // the parameter name. For example, 2**63 sets the flag to 1.
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 with an exception pending is some other failure, passed on unchanged.
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow != 0) return RaiseOutOfRange(param);
  *out = value;
  return true;
}

bool ToInt32(PyObject* obj, const char* param, int32_t* out) {
  int64_t value = 0;
  if (!ToInt64(obj, param, &value)) return false;
  // 2**31 fits int64 and passes ToInt64, but it fails here with the same out-of-range message.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return RaiseOutOfRange(param);
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool ToUint64(PyObject* obj, const char* param, uint64_t* out) {
  Ref index = IndexOf(obj, param);
  if (!index) return false;
  // Negative values and values of 2**64 or more raise OverflowError and return all bits set.
  // 2**64-1 returns the same bits without an error, hence the PyErr_Occurred check.
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // Only the OverflowError is replaced by the named out-of-range message; other errors pass
    // unchanged.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    return RaiseOutOfRange(param);
  }
  *out = value;
  return true;
}

bool Arguments::Match(PyObject* args, PyObject* kwargs) {
  const size_t count = signature_.size();
  // A null `args` counts as no positional arguments.
  const Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
  if (given < 0) return false;
  // Two parameters called with three arguments give "... takes 2 positional arguments but 3 were
  // given".
  if (static_cast<size_t>(given) > count) {
    SetTypeError(std::string(signature_.full_name()) + " takes " + std::to_string(count) +
                 " positional arguments but " + std::to_string(given) +
                 (given == 1 ? " was" : " were") + " given");
    return false;
  }
  // Null marks a parameter not yet given. The fill also drops objects left over from an earlier
  // Match on the same object.
  values_.fill(nullptr);
  // The pointers are borrowed, so they stay valid only while the call's tuple and dict live.
  for (Py_ssize_t i = 0; i < given; ++i) values_[static_cast<size_t>(i)] = PyTuple_GetItem(args, i);

  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      size_t index = count;
      // A key that is not a str matches no name, so it is reported as an unexpected keyword.
      if (PyUnicode_Check(key)) {
        for (size_t i = 0; i < count; ++i) {
          if (PyUnicode_CompareWithASCIIString(key, signature_.name(i)) == 0) {
            index = i;
            break;
          }
        }
      }
      if (index == count) {
        Ref text(PyObject_Str(key));
        if (!text) return false;
        SetTypeError(std::string(signature_.full_name()) + " got an unexpected keyword argument '" +
                     MessageText(text.get()) + "'");
        return false;
      }
      // Dict keys are distinct, so a value already present here came from a positional argument.
      if (values_[index] != nullptr) {
        SetTypeError(std::string(signature_.full_name()) + " got multiple values for argument '" +
                     signature_.name(index) + "'");
        return false;
      }
      values_[index] = value;
    }
  }

  // All missing names are collected in parameter order for one message, for example "missing 2
  // required positional arguments: 'email' and 'password'".
  std::vector<const char*> missing;
  for (size_t i = 0; i < count; ++i) {
    if (values_[i] == nullptr) missing.push_back(signature_.name(i));
  }
  if (!missing.empty()) {
    SetTypeError(std::string(signature_.full_name()) + " missing " +
                 std::to_string(missing.size()) + " required positional " +
                 (missing.size() == 1 ? "argument" : "arguments") + ": " + ParameterList(missing));
    return false;
  }
  return true;
}

// The accessors need a successful Match and `i` below the signature's size, since values_ holds
// null beyond it.
bool Arguments::Text(size_t i, std::string* out) const {
  return ToText(values_[i], signature_.name(i), out);
}

bool Arguments::TextList(size_t i, std::vector<std::string>* out) const {
  return ToTextList(values_[i], signature_.name(i), out);
}

bool Arguments::Items(size_t i, std::vector<Ref>* out) const {
  return ToItems(values_[i], signature_.name(i), out);
}

bool Arguments::Double(size_t i, double* out) const {
  return ToDouble(values_[i], signature_.name(i), out);
}

bool Arguments::Bool(size_t i, bool* out) const {
  return ToBool(values_[i], signature_.name(i), out);
}

bool Arguments::Int32(size_t i, int32_t* out) const {
  return ToInt32(values_[i], signature_.name(i), out);
}

bool Arguments::Uint64(size_t i, uint64_t* out) const {
  return ToUint64(values_[i], signature_.name(i), out);
}

PyObject* Arguments::Instance(size_t i, PyObject* type, const char* expected) const {
  PyObject* obj = values_[i];
  // PyObject_IsInstance accepts subclasses and honours __instancecheck__. An error (-1) passes on
  // as is.
  const int is = PyObject_IsInstance(obj, type);
  if (is < 0) return nullptr;
  if (is == 0) {
    RaiseWrongType(obj, signature_.name(i), expected);
    return nullptr;
  }
  // The reference is borrowed from the call; no new reference is taken.
  return obj;
}

}  // namespace kestrix::python
