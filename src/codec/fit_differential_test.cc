// Copyright (c) Kestrix developers.
//
// The word-at-a-time FIT reader against the nibble-by-nibble one kept in testing/: the same
// slots and the same count for every input, well-formed or not.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/fit.h"
#include "testing/fit_reference.h"
#include "testing/fit_writer.h"

namespace kestrix::codec {
namespace {

using kestrix::testing::FitWriter;

// Runs both readers on `payload` with `slot_count` slots that start out holding a marker, so
// that a slot written (or zeroed by a jump) by only one of them shows.
::testing::AssertionResult SameAsReference(const std::vector<uint8_t>& payload, size_t slot_count) {
  std::vector<int32_t> want(slot_count, 0x5A5A5A5A);
  std::vector<int32_t> got = want;
  const size_t want_seen = testing::fit_reference::read_fit_row(payload, want);
  const size_t got_seen = read_fit_row(payload, got);
  if (want_seen == got_seen && want == got) return ::testing::AssertionSuccess();
  auto out = ::testing::AssertionFailure() << "payload";
  for (uint8_t b : payload) out << ' ' << std::hex << int{b} << std::dec;
  out << " with " << slot_count << " slots: seen " << got_seen << ", want " << want_seen;
  for (size_t i = 0; i < slot_count; ++i) {
    if (got[i] != want[i]) out << "; slot " << i << " = " << got[i] << ", want " << want[i];
  }
  return out;
}

constexpr size_t kSlotCounts[] = {0, 1, 2, 5, 6, 17};

// Every payload of up to two bytes: each nibble pair, each way a row can end (end of row, end of
// payload with and without a pending value, a jump, a lone minus sign).
TEST(FitDifferential, EveryShortPayload) {
  for (size_t slots : kSlotCounts) {
    ASSERT_TRUE(SameAsReference({}, slots));
    for (int a = 0; a < 256; ++a) {
      ASSERT_TRUE(SameAsReference({static_cast<uint8_t>(a)}, slots));
      for (int b = 0; b < 256; ++b) {
        ASSERT_TRUE(SameAsReference({static_cast<uint8_t>(a), static_cast<uint8_t>(b)}, slots));
      }
    }
  }
}

// A run of `digits` nines (one more than a value keeps, and beyond) placed at every nibble offset,
// so that it starts, ends or straddles each eight-byte boundary, with a minus sign before it or
// inside it, and the payload cut after it or ended properly.
TEST(FitDifferential, RunsAcrossWordBoundaries) {
  for (int offset = 0; offset < 34; ++offset) {
    for (int digits = 0; digits <= 20; ++digits) {
      for (int form = 0; form < 6; ++form) {
        FitWriter w;
        for (int i = 0; i < offset; ++i) w.Nibble(i % 3 == 2 ? 11 : 1);
        if (form == 1) w.Nibble(14);
        for (int i = 0; i < digits; ++i) {
          w.Nibble(form == 2 && i == digits / 2 ? 14 : (form == 3 && i == 1 ? 10 : 9));
        }
        if (form == 4) w.Nibble(12).Nibble(7);
        if (form != 5) w.Nibble(13);
        for (size_t slots : kSlotCounts) ASSERT_TRUE(SameAsReference(w.Bytes(), slots));
      }
    }
  }
}

// Random bytes, and random rows built from the code's parts in realistic and unrealistic mixes.
TEST(FitDifferential, RandomPayloads) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 100000; ++i) {
    std::vector<uint8_t> payload(rng() % 40);
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(SameAsReference(payload, rng() % 20));
  }
  for (int i = 0; i < 100000; ++i) {
    FitWriter w;
    const int fields = static_cast<int>(rng() % 24);
    const uint32_t odd_every = 1 + rng() % 40;  // how rare the unusual nibbles are
    for (int f = 0; f < fields; ++f) {
      const int digits =
          rng() % 8 == 0 ? static_cast<int>(rng() % 14) : static_cast<int>(rng() % 5);
      if (rng() % 3 == 0) w.Nibble(14);
      for (int d = 0; d < digits; ++d) {
        if (rng() % odd_every == 0) w.Nibble(static_cast<uint8_t>(10 + rng() % 6));
        w.Nibble(static_cast<uint8_t>(rng() % 10));
      }
      const uint32_t end = rng() % 50;
      w.Nibble(end == 0 ? 12 : (end == 1 ? 13 : 11));
    }
    if (rng() % 2 == 0) w.Digits(static_cast<int32_t>(rng()));
    if (rng() % 2 == 0) w.Nibble(13);
    std::vector<uint8_t> payload = w.Bytes();
    if (rng() % 4 == 0 && !payload.empty()) payload.resize(rng() % payload.size());
    ASSERT_TRUE(SameAsReference(payload, rng() % 20));
  }
}

}  // namespace
}  // namespace kestrix::codec
