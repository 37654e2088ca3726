// Copyright (c) Kestrix developers.
//
// What a streaming benchmark variant is: a named pass over the whole tick stream, timed by the
// driver (stream_bench.cc), and the speed ratios between variants that it is held to. Each group
// of variants lives in its own file and hands the driver its variants and targets; to add one,
// write its group and list it in the driver's table.

#ifndef KESTRIX_BENCH_STREAM_VARIANT_H_
#define KESTRIX_BENCH_STREAM_VARIANT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/trade_ticks.h"

namespace kestrix::bench {

using testing::kTradeFieldCount;
using testing::TickStream;

struct Variant {
  std::string name;
  // Reads every tick of the stream once; returns a checksum of what it read, which variants that
  // read the same thing must agree on.
  std::function<uint64_t(const TickStream&)> pass;
};

// Variant `faster` must deliver at least `at_least` times the ticks per second of `slower`.
struct Target {
  std::string faster;
  std::string slower;
  double at_least;
};

struct VariantGroup {
  std::vector<Variant> variants;
  std::vector<Target> targets;
};

}  // namespace kestrix::bench

#endif  // KESTRIX_BENCH_STREAM_VARIANT_H_
