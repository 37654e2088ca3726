// Copyright (c) Kestrix developers.
//
// The tick stream of the streaming benchmarks: trade ticks of 64 contracts in
// turn at random, each one FIT row (codec/fit.h) of the contract id and the 16 trade fields, sent
// as differences from the contract's previous trade (its first trade as absolute values), as the
// server sends them. Prices walk around 150.00, times and sequence numbers grow, codes change
// now and then; a tick comes to about 21 bytes. The same seed gives the same stream.

#ifndef KESTRIX_TESTING_TRADE_TICKS_H_
#define KESTRIX_TESTING_TRADE_TICKS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "testing/fit_writer.h"

namespace kestrix::testing {

inline constexpr size_t kTradeFieldCount = 16;

// The payloads back to back; payload i is bytes [offsets[i], offsets[i + 1]).
struct TickStream {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> offsets{0};

  size_t size() const { return offsets.size() - 1; }
  std::span<const uint8_t> payload(size_t i) const {
    return {bytes.data() + offsets[i], offsets[i + 1] - offsets[i]};
  }
};

inline TickStream MakeTradeTicks(size_t count, int contracts = 64, uint32_t seed = 7) {
  using Fields = std::array<int64_t, kTradeFieldCount>;
  std::mt19937 rng(seed);
  std::vector<Fields> last(contracts);
  std::vector<bool> seen(contracts, false);
  int64_t sequence = 100000000;
  TickStream stream;
  stream.offsets.reserve(count + 1);
  stream.bytes.reserve(count * 24);
  for (size_t i = 0; i < count; ++i) {
    const int c = static_cast<int>(rng() % contracts);
    // ms_of_day, sequence, ext_condition1..4, condition, size, exchange, price,
    // condition_flags, price_flags, volume_type, records_back, price_type, date
    Fields now = seen[c] ? last[c] : Fields{34200000, 0,        255, 255, 255, 255, 0, 100,
                                            1,        15000000, 0,   0,   0,   0,   8, 20240102};
    now[0] += rng() % 800;
    sequence += 1 + rng() % 3;
    now[1] = sequence;
    for (int k = 2; k < 6; ++k) {
      if (rng() % 16 == 0) now[k] = rng() % 4 == 0 ? static_cast<int64_t>(rng() % 60) : 255;
    }
    if (rng() % 8 == 0) now[6] = rng() % 150;
    now[7] = rng() % 4 == 0 ? 100 : 1 + rng() % 300;
    if (rng() % 4 == 0) now[8] = 1 + rng() % 70;
    now[9] += static_cast<int64_t>(rng() % 201) - 100;
    if (rng() % 8 == 0) now[10] = rng() % 8;
    if (rng() % 8 == 0) now[11] = rng() % 4;

    FitWriter row;
    row.Field(1 + c);
    for (size_t k = 0; k < kTradeFieldCount; ++k) {
      const int64_t value = seen[c] ? now[k] - last[c][k] : now[k];
      if (k + 1 < kTradeFieldCount) {
        row.Field(value);
      } else {
        row.Last(value);
      }
    }
    last[c] = now;
    seen[c] = true;
    const std::vector<uint8_t> payload = row.Bytes();
    stream.bytes.insert(stream.bytes.end(), payload.begin(), payload.end());
    stream.offsets.push_back(static_cast<uint32_t>(stream.bytes.size()));
  }
  return stream;
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_TRADE_TICKS_H_
