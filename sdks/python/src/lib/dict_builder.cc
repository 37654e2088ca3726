// Copyright (c) Kestrix developers.

#include "dict_builder.h"

#include "types/price.h"

namespace kestrix::python {

double DictBuilder::RealPrice(int32_t raw, int32_t price_type) {
  return types::price_to_f64(raw, price_type);
}

// The "replace" handler turns invalid UTF-8 into U+FFFD, so a null result means only that the
// string could not be allocated.
Ref DictBuilder::NewText(std::string_view value) {
  return Ref(PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
}

}  // namespace kestrix::python
