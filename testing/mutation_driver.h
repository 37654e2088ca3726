// Copyright (c) Kestrix developers.
//
// The frame of a deterministic random-mutation driver: a fuzz target run without libFuzzer, for
// compilers that lack it and for CI. It reads "[--seconds S] [--seed N]", feeds inputs in batches
// until the time is up and reports how many it ran; a fault shows as a crash of the target.

#ifndef KESTRIX_TESTING_MUTATION_DRIVER_H_
#define KESTRIX_TESTING_MUTATION_DRIVER_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_MUTATION_DRIVER_H_
