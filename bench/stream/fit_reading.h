// Copyright (c) Kestrix developers.
//
// Variant (b), FIT reading alone: each tick payload read into its zeroed slots (the contract id
// and the 16 trade fields), as the frame decoder does before it adds the previous tick back, by
// the library's reader and by the nibble-by-nibble reader kept in testing/ for comparison.

#ifndef KESTRIX_BENCH_STREAM_FIT_READING_H_
#define KESTRIX_BENCH_STREAM_FIT_READING_H_

#include "bench/stream/variant.h"

namespace kestrix::bench {

VariantGroup FitReadingVariants();

}  // namespace kestrix::bench

#endif  // KESTRIX_BENCH_STREAM_FIT_READING_H_
