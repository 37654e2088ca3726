// Copyright (c) Kestrix developers.
//
// The frame of a deterministic random-mutation driver: a fuzz target run without libFuzzer, for
// compilers that lack it and for CI. It reads "[--seconds S] [--seed N]", feeds inputs in batches
// until the time is up and reports how many it ran; a fault shows as a crash of the target.
// ByteMutator holds the mutations the drivers share; each driver adds the one its input calls for.

#ifndef KESTRIX_TESTING_MUTATION_DRIVER_H_
#define KESTRIX_TESTING_MUTATION_DRIVER_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace kestrix::testing {

// Parses the driver's flags, then calls `start(seed)` once, which feeds the seed inputs and
// returns the callable that makes and feeds input number `run`; that one runs until the time is
// up. Returns the exit code of the program: 0 when every input ran, 2 on bad flags.
template <typename Start>
int RunMutationDriver(int argc, char** argv, const char* name, double default_seconds,
                      Start&& start) {
  double seconds = default_seconds;
  uint64_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atof(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--seed N]\n", argv[0]);
      return 2;
    }
  }

  auto one_input = start(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Batches keep the clock out of the hot loop.
    for (int batch = 0; batch < 64; ++batch, ++runs) one_input(runs);
  }
  std::printf("%s: %llu inputs in %.1f s (seed %llu), no faults\n", name,
              static_cast<unsigned long long>(runs), seconds,
              static_cast<unsigned long long>(seed));
  return 0;
}

// Random edits of a byte string (std::string or std::vector<uint8_t>) from a fixed seed.
template <typename Bytes>
class ByteMutator {
 public:
  using Byte = typename Bytes::value_type;

  // The longest run each edit erases, copies within the input or splices in from a seed.
  struct Limits {
    size_t erase;
    size_t copy;
    size_t splice;
  };

  ByteMutator(uint64_t seed, std::vector<Byte> interesting, Limits limits)
      : rng_(seed), interesting_(std::move(interesting)), limits_(limits) {}

  size_t Below(size_t n) { return n == 0 ? 0 : rng_() % n; }
  uint64_t Random() { return rng_(); }

  // Puts `piece` at a random place of `s`.
  void InsertSomewhere(Bytes& s, const Bytes& piece) {
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(Below(s.size() + 1)), piece.begin(),
             piece.end());
  }

  // One of the shared edits, picked at random: flip a bit, put an interesting byte, insert a
  // random byte, erase a run, copy a run elsewhere, cut the end off, or splice in a piece of
  // one of `seeds`.
  void Mutate(Bytes& s, std::span<const Bytes> seeds) {
    switch (Below(7)) {
      case 0:
        if (!s.empty()) s[Below(s.size())] ^= static_cast<Byte>(1u << Below(8));
        break;
      case 1:
        if (!s.empty()) s[Below(s.size())] = interesting_[Below(interesting_.size())];
        break;
      case 2:
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(Below(s.size() + 1)),
                 static_cast<Byte>(rng_()));
        break;
      case 3:
        if (!s.empty()) {
          const size_t at = Below(s.size());
          const size_t n = 1 + Below(std::min(limits_.erase, s.size() - at));
          s.erase(s.begin() + static_cast<std::ptrdiff_t>(at),
                  s.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 4:
        if (!s.empty()) InsertSomewhere(s, Piece(s, limits_.copy));
        break;
      case 5: s.resize(Below(s.size() + 1)); break;
      case 6:
        if (!seeds.empty()) InsertSomewhere(s, Piece(seeds[Below(seeds.size())], limits_.splice));
        break;
    }
  }

 private:
  // A run of 1 to `longest` bytes of `from` (fewer at its end), from a random place.
  Bytes Piece(const Bytes& from, size_t longest) {
    if (from.empty()) return {};
    const size_t at = Below(from.size());
    const size_t end = std::min(from.size(), at + 1 + Below(longest));
    return Bytes(from.begin() + static_cast<std::ptrdiff_t>(at),
                 from.begin() + static_cast<std::ptrdiff_t>(end));
  }

  std::mt19937_64 rng_;
  const std::vector<Byte> interesting_;
  const Limits limits_;
};

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_MUTATION_DRIVER_H_
