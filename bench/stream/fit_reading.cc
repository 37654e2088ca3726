// Copyright (c) Kestrix developers.

#include "bench/stream/fit_reading.h"

#include <algorithm>
#include <array>
#include <span>

#include "codec/fit.h"
#include "testing/fit_reference.h"

namespace kestrix::bench {

namespace {

// Slots are zeroed before each tick, so a field the reader leaves unwritten counts as 0 rather
// than the previous tick's value. The sum takes the reader's return value and every slot, so both
// readers must agree on both to give one checksum.
constexpr const char* kCurrent = "(b) FIT reading alone, nibble-by-nibble reader";
constexpr const char* kLibrary = "(b) FIT reading alone, library reader";

using ReadRow = size_t (*)(std::span<const uint8_t>, std::span<int32_t>);

uint64_t ReadAll(const TickStream& stream, ReadRow read) {
  std::array<int32_t, kTradeFieldCount + 1> slots;
  uint64_t sum = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    slots.fill(0);
    sum += read(stream.payload(i), slots);
    // Weighted by position, so that a value in the wrong slot shows; cheap beside the reading.
    for (size_t k = 0; k < slots.size(); ++k) sum += static_cast<uint32_t>(slots[k]) * (k + 1);
  }
  return sum;
}

}  // namespace

// The library reader must reach at least twice the reference reader's ticks per second, and the
// driver also compares their checksums.
VariantGroup FitReadingVariants() {
  return {
      .variants = {{kCurrent,
                    [](const TickStream& s) {
                      return ReadAll(s, &testing::fit_reference::read_fit_row);
                    }},
                   {kLibrary,
                    [](const TickStream& s) { return ReadAll(s, &codec::read_fit_row); }}},
      .targets = {{kLibrary, kCurrent, 2.0}},
  };
}

}  // namespace kestrix::bench
