// Copyright (c) Kestrix developers.
//
// The historical endpoint methods of the class Kestrix, generated from the endpoint table
// (direct/endpoints.def): one method per row, returning a list of dicts (or of str for the list
// endpoints), then the four stock methods that return a pandas DataFrame instead.
//
// Every method runs the same steps: match and convert its arguments (str each, `symbols` a
// sequence of str), run the whole request (date checks, call, merge, decode) on a reused worker of
// the process (worker_pool.h) while the calling thread waits without the interpreter lock, then
// take the lock back to raise or to build the result. The methods that return dicts or a
// DataFrame convert each chunk of the answer (to dicts, or appended to the DataFrame's columns)
// while later chunks still arrive; the result, and any failure, are those of the whole answer.
// Any number of threads may call methods of one client at once.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_ENDPOINT_METHODS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_ENDPOINT_METHODS_H_

#include "python.h"

namespace kestrix::python {

// The 61 endpoint methods in table order, then the four DataFrame methods; ends with an entry
// whose name is null.
extern PyMethodDef kEndpointMethods[];

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_ENDPOINT_METHODS_H_
