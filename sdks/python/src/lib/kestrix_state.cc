// Copyright (c) Kestrix developers.

#include "kestrix_state.h"

#include "errors.h"

namespace kestrix::python {

namespace {

constexpr char kMadeElsewhere[] =
    "this Kestrix client was made in another process (before a fork); make a new one in this "
    "process";

}  // namespace

const KestrixState* RaiseMadeElsewhere() {
  Raise({PythonError::Type::kRuntimeError, kMadeElsewhere});
  return nullptr;
}

}  // namespace kestrix::python
