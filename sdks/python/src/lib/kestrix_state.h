// Copyright (c) Kestrix developers.
//
// What an instance of the class Kestrix (kestrix_type.h) holds, and the one way its methods reach
// it. It stands below the methods that read it (kestrix_method.h, streaming_methods.h,
// endpoint_methods.h), as they stand below the class that lists them.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_STATE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_STATE_H_

#include <memory>
#include <utility>

#include "event_channel.h"
#include "heap_type.h"
#include "process_mark.h"
#include "python.h"
#include "unified.h"

namespace kestrix::python {

// What an instance of the class holds.
struct KestrixState {
  KestrixState(std::unique_ptr<ReceiverSlot> rx, unified::Kestrix inner)
      : rx(std::move(rx)), inner(std::move(inner)) {}
  KestrixState(KestrixState&&) noexcept = default;
  KestrixState& operator=(KestrixState&&) = delete;
  // Releases an event handler waiting for room in the channel before the client's stop joins it.
  ~KestrixState() {
    if (rx != nullptr) rx->ReleaseSender();
  }

  // Declared first so that it is released last: the client goes first, stopping streaming, and
  // only then the receiver slot.
  std::unique_ptr<ReceiverSlot> rx;
  unified::Kestrix inner;
  // The process that made the client. A child made by fork shares its sockets, descriptors and
  // TLS state with that process, without the threads that run them: there it is never used, nor
  // destroyed.
  ProcessMark made;
};

// Raises RuntimeError for a client made in another process. Returns null.
const KestrixState* RaiseMadeElsewhere();

// What an instance holds, when this process made it; otherwise null, with RuntimeError raised.
// The one way to the client (shared: every method uses it read-only) and to the event-receiver
// slot.
inline const KestrixState* KestrixHere(PyObject* self) {
  const KestrixState& state = ValueOf<KestrixState>(self);
  return state.made.here() ? &state : RaiseMadeElsewhere();
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_STATE_H_
