// Copyright (c) Kestrix developers.
//
// The class Kestrix, the client object: Kestrix(creds, config) logs in and connects the
// historical service, holding the interpreter lock throughout; the object then offers the
// streaming methods (streaming_methods.h), `shutdown`, and the historical endpoints as methods
// (endpoint_methods.h), each made by the one method entry (kestrix_method.h).

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_

#include <memory>
#include <utility>

#include "event_channel.h"
#include "heap_type.h"
#include "process_mark.h"
#include "python.h"
#include "unified.h"

namespace kestrix::python {

// The class's spec, from which process_objects.h makes the one class of the process. Needs the
// interpreter lock the first time (it gathers the method table then).
PyType_Spec& KestrixSpec();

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

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_TYPE_H_
