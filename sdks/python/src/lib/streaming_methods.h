// Copyright (c) Kestrix developers.
//
// The streaming methods of the class Kestrix: start and stop a streaming connection, subscribe
// and unsubscribe, read the contract map and the subscription list, and poll events.
//
// Events travel through a channel as large as the event ring (event_channel.h): the handler
// given to the unified client converts each event on the streaming client's consumer thread,
// never taking the interpreter lock, and waits for room when the channel is full; next_event
// waits on the receiving end with the lock released. Every other method keeps the lock
// throughout, also start_streaming through the login and stop_streaming through the thread joins
// (which first release a handler waiting for room); the streaming threads never need it.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_STREAMING_METHODS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_STREAMING_METHODS_H_

#include "python.h"

namespace kestrix::python {

// The 20 streaming methods in the order the class lists them, ending with stop_streaming; ends
// with an entry whose name is null.
extern PyMethodDef kStreamingMethods[];

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_STREAMING_METHODS_H_
