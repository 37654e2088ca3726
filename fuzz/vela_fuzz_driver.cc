// Copyright (c) Kestrix developers.
//
// A deterministic random-mutation driver for the streaming fuzz target, for compilers without
// libFuzzer and for CI: it mutates a few valid frame streams (login, contracts, answers, ticks of
// every kind, market signals, disconnects, and one of many sessions, more events than the ring
// holds) with a fixed random seed for a fixed time, and fails by crashing, as the target does on
// any fault.
//
//   vela_fuzz_driver [--seconds S] [--seed N]

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "testing/fit_writer.h"
#include "testing/mutation_driver.h"
#include "vela/contract.h"
#include "vela/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kestrix::vela {
namespace {

using Bytes = std::vector<uint8_t>;
using kestrix::testing::fit_row;
using kestrix::testing::FitWriter;

void AddFrame(Bytes* out, StreamMsgType code, const Bytes& payload) {
  out->push_back(static_cast<uint8_t>(payload.size()));
  out->push_back(static_cast<uint8_t>(code));
  out->insert(out->end(), payload.begin(), payload.end());
}

Bytes WithId(int32_t id, const Bytes& rest) {
  Bytes out;
  out.reserve(4 + rest.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(id >> shift));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A session as a server might send it, one contract id given twice; the two leading bytes are how
// the target makes the bytes arrive and what its I/O loop meets (nothing more here).
Bytes Session() {
  Bytes s = {0x2A, 0x00};
  AddFrame(&s, StreamMsgType::kMetadata, {'p', 'r', 'o'});
  AddFrame(&s, StreamMsgType::kContract, WithId(5, *Contract::stock("SPY").to_bytes()));
  AddFrame(&s, StreamMsgType::kContract,
           WithId(6, *Contract::option("SPXW", 20240119, true, 470000).to_bytes()));
  AddFrame(&s, StreamMsgType::kReqResponse, WithId(1, {0, 0, 0, 0}));
  AddFrame(&s, StreamMsgType::kContract, WithId(5, *Contract::stock("QQQ").to_bytes()));
  AddFrame(&s, StreamMsgType::kStart, {0});
  AddFrame(&s, StreamMsgType::kOhlcvc,
           fit_row({5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102}));
  AddFrame(&s, StreamMsgType::kTrade,
           fit_row({5, 34260000, 1, 0, 0, 0, 0, 0, 50, 4, 112, 0, 0, 0, 0, 8, 20240102}));
  AddFrame(&s, StreamMsgType::kTrade, fit_row({5, 1000, 1, 0, 0, 0, 0, 0, -45, 0, -22}));
  AddFrame(&s, StreamMsgType::kQuote,
           fit_row({6, 34200000, 10, 1, 15025, 0, 12, 2, 15050, 0, 8, 20240102}));
  AddFrame(&s, StreamMsgType::kQuote, FitWriter().Field(6).Jump(100).Digits(-3).Bytes());
  AddFrame(&s, StreamMsgType::kOpenInterest, fit_row({6, 34200000, 1500, 20240102}));
  AddFrame(&s, StreamMsgType::kOpenInterest, {0xCE, 0x12});
  AddFrame(&s, StreamMsgType::kOpenInterest, {});
  AddFrame(&s, StreamMsgType::kError, {'o', 0xFF, 'k'});
  AddFrame(&s, StreamMsgType::kStop, {0});
  AddFrame(&s, StreamMsgType::kPing, {0});
  AddFrame(&s, StreamMsgType::kDisconnected, {0, 4});
  return s;
}

// Odd frames: bad records, short answers, unknown codes, a truncated tail.
Bytes Oddities() {
  Bytes s = {0x07, 0x00};
  AddFrame(&s, StreamMsgType::kContract, WithId(1, {0x06, 0x03, 'S', 'P', 'Y', 0x01}));
  AddFrame(&s, StreamMsgType::kContract, WithId(2, {0x05, 0x02, 0xC3, 0x28, 0x00}));
  AddFrame(&s, StreamMsgType::kContract, {0, 0, 0});
  AddFrame(&s, StreamMsgType::kReqResponse, WithId(3, {0xFF, 0xFF, 0xFF, 0xFF}));
  AddFrame(&s, StreamMsgType::kReqResponse, {0, 0, 0, 1, 0, 0, 0});
  AddFrame(&s, StreamMsgType::kDisconnected, {0});
  AddFrame(&s, StreamMsgType::kTrade, Bytes(255, 0x9B));
  AddFrame(&s, StreamMsgType::kQuote, FitWriter().Last(99999999999).Bytes());
  AddFrame(&s, StreamMsgType::kDisconnected, {0, 6});  // for good
  s.push_back(0x03);
  s.push_back(0x63);
  return s;
}

// Many sessions, with full-length frames between them: more events than the I/O loop's ring holds,
// and more whole frames than it hands over at once.
Bytes Long() {
  Bytes s = {0x13, 0x00};
  const Bytes session = Session();
  while (s.size() < 9000) {
    AddFrame(&s, StreamMsgType::kError, Bytes(255, 'e'));
    s.insert(s.end(), session.begin() + 2, session.end());
  }
  return s;
}

class Mutator : public kestrix::testing::ByteMutator<Bytes> {
 public:
  explicit Mutator(uint64_t seed)
      : ByteMutator(seed, {0x00, 0x01, 0x03, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x14, 0x15, 0x16,
                           0x17, 0x18, 0x1E, 0x20, 0x28, 0x7F, 0x80, 0xCE, 0xDB, 0xEE, 0xFF},
                    {.erase = 8, .copy = 32, .splice = 48}) {}

  // The shared edits, or a run of random nibbles, the tick decoder's own alphabet.
  void Mutate(Bytes& s, const std::vector<Bytes>& seeds) {
    if (Below(8) != 0) return ByteMutator::Mutate(s, seeds);
    Bytes run(1 + Below(12));
    for (uint8_t& b : run) b = static_cast<uint8_t>(Random());
    InsertSomewhere(s, run);
  }
};

// Feeds the seed inputs, then returns the maker of input number `run`.
auto Start(uint64_t seed) {
  std::vector<Bytes> seeds = {Session(), Oddities(), Long(), {0x00, 0x00}, {0x01, 0x00, 0x05}};
  for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  // Every condition of the I/O loop, met early and late, over the long stream; every other one
  // with the stream reset in its last frame.
  for (int loop = 0; loop < 256; loop += 5) {
    Bytes s = Long();
    s[1] = static_cast<uint8_t>(loop);
    if (loop % 2 == 1) {
      s[0] |= 0x80;
      s.pop_back();
    }
    LLVMFuzzerTestOneInput(s.data(), s.size());
  }

  return [mutator = Mutator(seed), seeds = std::move(seeds)](uint64_t) mutable {
    Bytes input = seeds[mutator.Below(seeds.size())];
    for (size_t n = 1 + mutator.Below(6); n > 0; --n) mutator.Mutate(input, seeds);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  };
}

}  // namespace
}  // namespace kestrix::vela

int main(int argc, char** argv) {
  return kestrix::testing::RunMutationDriver(argc, argv, "vela fuzz driver", 2,
                                             kestrix::vela::Start);
}
