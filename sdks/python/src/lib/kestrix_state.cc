// Copyright (c) Kestrix developers.

#include "kestrix_state.h"

#include "errors.h"

namespace kestrix::python {

namespace {

constexpr char kMadeElsewhere[] =
    "this Kestrix client was made in another process (before a fork), and a process made by fork "
    "after a client was made can make none: use the \"spawn\" or \"forkserver\" start method";

}  // namespace

// Sets a RuntimeError that points the user to the "spawn" or "forkserver" start method, and
// returns null typed as a state pointer so callers can return it directly.
const KestrixState* RaiseMadeElsewhere() {
  Raise({PythonError::Type::kRuntimeError, kMadeElsewhere});
  return nullptr;
}

}  // namespace kestrix::python
