// Copyright (c) Kestrix developers.

#include "vela/delta_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "testing/fit_writer.h"
#include "testing/vela_test_peers.h"

namespace kestrix::vela {
namespace {

using kestrix::testing::fit_row;
using kestrix::testing::FitWriter;

// Raw message codes, used only as the code half of the DeltaState key.
constexpr uint8_t kQuote = 21;
constexpr uint8_t kOpenInterest = 23;

// The decoded tick as (contract id, fields), or nullopt.
std::optional<std::pair<int32_t, std::vector<int32_t>>> Decode(DeltaState& state, uint8_t code,
                                                               std::vector<uint8_t> payload,
                                                               size_t n) {
  // The fields are copied out at once, because the span points into the decoder and the next
  // decode_tick() overwrites it.
  auto tick = state.decode_tick(code, payload, n);
  if (!tick) return std::nullopt;
  return std::make_pair(tick->contract_id,
                        std::vector<int32_t>(tick->fields.begin(), tick->fields.end()));
}

using Tick = std::pair<int32_t, std::vector<int32_t>>;

// The worked open-interest sequence: absolute, differences with a carried field, a pending
// negative difference, a jump that sends only zero differences, then a skipped payload.
TEST(DeltaState, OpenInterestSequence) {
  DeltaState state;
  EXPECT_EQ(
      Decode(state, kOpenInterest,
             {0x7B, 0x34, 0x20, 0x00, 0x00, 0xB1, 0x50, 0x0B, 0x20, 0x24, 0x01, 0x02, 0xD0}, 3),
      (Tick{7, {34200000, 1500, 20240102}}));
  EXPECT_EQ(Decode(state, kOpenInterest, {0x7B, 0x10, 0x00, 0xB2, 0x5D}, 3),
            (Tick{7, {34201000, 1525, 20240102}}));
  EXPECT_EQ(Decode(state, kOpenInterest, {0x7B, 0xE5}, 3), (Tick{7, {34200995, 1525, 20240102}}));
  EXPECT_EQ(Decode(state, kOpenInterest, {0x7C}, 3), (Tick{7, {34200995, 1525, 20240102}}));
  // A tick that decodes resets the flag that an earlier skip may have set.
  EXPECT_FALSE(state.skipped());

  // The bytes after the marker are not read at all.
  EXPECT_EQ(Decode(state, kOpenInterest, {0xCE, 0x7B, 0x1D}, 3), std::nullopt);
  EXPECT_TRUE(state.skipped());
  // The skipped payload changed nothing: an empty difference repeats the stored tick.
  EXPECT_EQ(Decode(state, kOpenInterest, {0x7D}, 3), (Tick{7, {34200995, 1525, 20240102}}));
  EXPECT_FALSE(state.skipped());
}

TEST(DeltaState, NoTickWithoutAValue) {
  DeltaState state;
  // These are an empty payload and two payloads that hold no value. decode_tick() returns before
  // touching prev_ticks_ for each of them, which the zero count below confirms.
  for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{}, {0xAF}, {0xFA, 0xAA, 0xFF}}) {
    EXPECT_EQ(Decode(state, kQuote, payload, 11), std::nullopt);
    EXPECT_FALSE(state.skipped());
  }
  EXPECT_EQ(DeltaStateTestPeer::prev_tick_count(state), 0u);
}

TEST(DeltaState, SkipMarkerOnlyAsTheFirstByte) {
  DeltaState state;
  // 7, end of field, jump (0 into slot 1), minus pending at the end: slot 5 gets 0.
  EXPECT_EQ(Decode(state, kOpenInterest, {0x7B, 0xCE}, 3), (Tick{7, {0, 0, 0}}));
  EXPECT_FALSE(state.skipped());
}

TEST(DeltaState, FirstTickIsAbsoluteWithUnsentFieldsZero) {
  DeltaState state;
  // Two of the 11 fields are sent. The other nine are 0, because the key has no previous tick and
  // scratch_ was zeroed.
  EXPECT_EQ(Decode(state, kQuote, fit_row({3, 100, -5}), 11),
            (Tick{3, {100, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST(DeltaState, ContractIdAloneRepeatsThePreviousTick) {
  DeltaState state;
  Decode(state, kOpenInterest, fit_row({3, 1, 2, 3}), 3);
  // Only the contract id is sent, so sent = 0 and every field repeats 1, 2, 3.
  EXPECT_EQ(Decode(state, kOpenInterest, fit_row({3}), 3), (Tick{3, {1, 2, 3}}));
}

TEST(DeltaState, SurplusFieldsMakeEveryFieldADifference) {
  DeltaState state;
  Decode(state, kOpenInterest, fit_row({3, 10, 20, 30}), 3);
  // Five values are sent for n = 3, so sent is greater than m and all three fields are differences
  // (10+1, 20+2, 30+3). The values 4 and 5 are dropped.
  EXPECT_EQ(Decode(state, kOpenInterest, fit_row({3, 1, 2, 3, 4, 5}), 3), (Tick{3, {11, 22, 33}}));
}

TEST(DeltaState, ChainsAreKeyedByCodeAndContract) {
  DeltaState state;
  Decode(state, kOpenInterest, fit_row({3, 10, 20, 30}), 3);
  // It is the same contract under another code, so it starts its own chain and reads as absolute
  // values.
  EXPECT_EQ(Decode(state, kQuote, fit_row({3, 1, 2, 3}), 3), (Tick{3, {1, 2, 3}}));
  EXPECT_EQ(Decode(state, kOpenInterest, fit_row({4, 1, 2, 3}), 3), (Tick{4, {1, 2, 3}}));
  // Only the first field is sent: 10 + 1 = 11. The others repeat the OPEN_INTEREST chain of
  // contract 3, which the QUOTE tick did not disturb.
  EXPECT_EQ(Decode(state, kOpenInterest, fit_row({3, 1}), 3), (Tick{3, {11, 20, 30}}));
  // The three keys are (OPEN_INTEREST, 3), (QUOTE, 3) and (OPEN_INTEREST, 4).
  EXPECT_EQ(DeltaStateTestPeer::prev_tick_count(state), 3u);
}

TEST(DeltaState, SumsWrap) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  DeltaState state;
  Decode(state, kOpenInterest, fit_row({1, kMax, kMin, 0}), 3);
  // kMax + 1 wraps to kMin, kMin + (-1) wraps to kMax, and 0 + kMax is kMax.
  EXPECT_EQ(Decode(state, kOpenInterest, fit_row({1, 1, -1, kMax}), 3),
            (Tick{1, {kMin, kMax, kMax}}));
}

TEST(DeltaState, JumpedSlotsBelowTheSentCountRepeat) {
  DeltaState state;
  const std::vector<int64_t> first = {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // This sets the absolute values 1 to 11 that the next quote's differences build on.
  Decode(state, kQuote, fit_row(first), 11);
  // Slot 1 gets 100, the jump zeroes slots 2 to 4 and sends 50 to slot 5: slots 2 to 4 add 0.
  EXPECT_EQ(Decode(state, kQuote, FitWriter().Field(9).Jump(100).Last(50).Bytes(), 11),
            (Tick{9, {101, 2, 3, 4, 55, 6, 7, 8, 9, 10, 11}}));
}

TEST(DeltaState, ClearMakesTheNextTickAbsolute) {
  DeltaState state;
  Decode(state, kOpenInterest, fit_row({1, 10, 20, 30}), 3);
  // A bar is seeded so that the test can see clear() drop the bars as well as the ticks.
  state.ohlcvc()[1].initialized = true;
  state.clear();
  EXPECT_EQ(DeltaStateTestPeer::prev_tick_count(state), 0u);
  EXPECT_TRUE(state.ohlcvc().empty());
  // 5 is absolute, and the unsent fields are 0 instead of the 20 and 30 stored before clear().
  EXPECT_EQ(Decode(state, kOpenInterest, fit_row({1, 5}), 3), (Tick{1, {5, 0, 0}}));
}

TEST(DeltaState, MoreFieldsThanTheInitialSlots) {
  DeltaState state;
  // The 21 values are contract id 0 and 20 fields, which needs 21 slots, more than the initial 17.
  // The last field is 20 * 3 = 60.
  std::vector<int64_t> values(21);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i) * 3;
  auto tick = Decode(state, 99, fit_row(values), 20);
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->first, 0);
  EXPECT_EQ(tick->second.size(), 20u);
  EXPECT_EQ(tick->second.back(), 60);
  // A shorter message afterwards still sees only its own slots.
  EXPECT_EQ(Decode(state, kOpenInterest, fit_row({2, 1}), 3), (Tick{2, {1, 0, 0}}));
}

}  // namespace
}  // namespace kestrix::vela
