// Copyright (c) Kestrix developers.
//
// The argument layer shared by every Python-facing function and method: matching a call against
// its parameter list (all parameters positional-or-keyword, all required) and converting each
// argument, with the interpreter's own TypeError and OverflowError texts:
//
//   static constexpr Signature kSig{"Credentials.__new__()", {"email", "password"}};
//   Arguments args(kSig);
//   std::string email, password;
//   if (!args.Match(pos, kw) || !args.Text(0, &email) || !args.Text(1, &password)) return nullptr;
//
// Every function here returns false (or null) with the Python exception set when it fails.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_ARGS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_ARGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "python.h"
#include "ref.h"

namespace kestrix::python {

inline constexpr size_t kMaxParameters = 8;

// A parameter list, fixed at compile time.
class Signature {
 public:
  // `full_name` is the name messages show: "{function}()" or "{Class}.{method}()".
  consteval Signature(const char* full_name, std::initializer_list<const char*> parameters)
      : full_name_(full_name), size_(parameters.size()) {
    if (parameters.size() > kMaxParameters) throw "raise kMaxParameters";
    size_t i = 0;
    for (const char* name : parameters) names_[i++] = name;
  }

  const char* full_name() const { return full_name_; }
  constexpr size_t size() const { return size_; }
  const char* name(size_t i) const { return names_[i]; }

 private:
  const char* full_name_;
  std::array<const char*, kMaxParameters> names_{};
  size_t size_;
};

// One call matched against a Signature: the object given for each parameter (borrowed from the
// call), converted on demand in parameter order, so that the first bad argument ends the call.
class Arguments {
 public:
  explicit Arguments(const Signature& signature) : signature_(signature) {}
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // Matches `args` (a tuple) and `kwargs` (a dict or null). Fails, in this order, on too many
  // positional arguments, an unknown keyword, a parameter given twice, missing parameters.
  [[nodiscard]] bool Match(PyObject* args, PyObject* kwargs);

  PyObject* object(size_t i) const { return values_[i]; }

  [[nodiscard]] bool Text(size_t i, std::string* out) const;
  [[nodiscard]] bool TextList(size_t i, std::vector<std::string>* out) const;
  [[nodiscard]] bool Items(size_t i, std::vector<Ref>* out) const;
  [[nodiscard]] bool Double(size_t i, double* out) const;
  [[nodiscard]] bool Bool(size_t i, bool* out) const;
  [[nodiscard]] bool Int32(size_t i, int32_t* out) const;
  [[nodiscard]] bool Uint64(size_t i, uint64_t* out) const;
  // The argument itself when it is an instance of `type`, named `expected` in the message.
  [[nodiscard]] PyObject* Instance(size_t i, PyObject* type, const char* expected) const;

 private:
  const Signature& signature_;
  std::array<PyObject*, kMaxParameters> values_{};
};

// The converters behind Arguments, for values that do not come straight from a call; `param` is
// the name that messages give. A str subclass counts as a str; a text is copied as UTF-8, and a
// str without a UTF-8 form (a lone surrogate) raises the interpreter's UnicodeEncodeError.
[[nodiscard]] bool ToText(PyObject* obj, const char* param, std::string* out);
// A sequence other than a str, every element a str.
[[nodiscard]] bool ToTextList(PyObject* obj, const char* param, std::vector<std::string>* out);
// A sequence other than a str; its items as they are, in order.
[[nodiscard]] bool ToItems(PyObject* obj, const char* param, std::vector<Ref>* out);
// The interpreter's float conversion (float, int, or anything with __float__ or __index__).
[[nodiscard]] bool ToDouble(PyObject* obj, const char* param, double* out);
// A bool (or numpy's bool scalar); an int is refused.
[[nodiscard]] bool ToBool(PyObject* obj, const char* param, bool* out);
// An int (or anything with __index__) within the range of the result type.
[[nodiscard]] bool ToInt32(PyObject* obj, const char* param, int32_t* out);
[[nodiscard]] bool ToInt64(PyObject* obj, const char* param, int64_t* out);
[[nodiscard]] bool ToUint64(PyObject* obj, const char* param, uint64_t* out);

// Raises TypeError "argument '{param}': '{type}' object is not an instance of '{expected}'"
// ("'None' is not an instance of ..." for None). Returns false.
bool RaiseWrongType(PyObject* obj, const char* param, const char* expected);

// The qualified name of an object's class, as messages show it.
std::string TypeName(PyObject* obj);

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_ARGS_H_
