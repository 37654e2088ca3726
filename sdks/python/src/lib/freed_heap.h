// Copyright (c) Kestrix developers.
//
// Giving back the heap that a large answer's decoded tables took. They are freed inside the call,
// but the C library keeps their pages; returned now, they are not held beside the Python objects
// (or the DataFrame) that the answer becomes, nor after those are gone.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_FREED_HEAP_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_FREED_HEAP_H_

#include <cstddef>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kestrix::python {

// From this many records on, an answer's decoded tables took tens of megabytes.
inline constexpr size_t kLargeAnswer = 100000;

// Returns freed heap pages to the system after an answer of `records` records, when it was large.
inline void ReleaseFreedHeap(size_t records) {
#ifdef __GLIBC__
  if (records >= kLargeAnswer) malloc_trim(0);
#else
  static_cast<void>(records);
#endif
}

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_FREED_HEAP_H_
