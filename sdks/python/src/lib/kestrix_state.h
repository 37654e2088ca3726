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
#include "process_bound.h"
#include "python.h"
#include "unified.h"

namespace kestrix::python {

// What an instance of the class holds. The client refuses every use in a process made by fork,
// and so does the receiver slot, which the client's event thread feeds and which is reached only
// through rx.get(): there both are left as they are, also when the instance goes.
struct KestrixState {
  KestrixState(std::unique_ptr<ReceiverSlot> rx, unified::Kestrix inner)
      : rx(std::move(rx)), inner(std::move(inner)) {}
  KestrixState(KestrixState&&) noexcept = default;
  KestrixState& operator=(KestrixState&&) = delete;
  // Releases an event handler waiting for room in the channel before the client's stop joins it.
  ~KestrixState() {
    if (Result<ReceiverSlot*> slot = rx.get(); slot.ok() && *slot != nullptr) {
      (*slot)->ReleaseSender();
    }
  }

  // Declared first so that it is released last: the client goes first, stopping streaming, and
  // only then the receiver slot.
  ProcessBound<ReceiverSlot> rx;
  unified::Kestrix inner;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_KESTRIX_STATE_H_
