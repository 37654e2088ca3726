// Copyright (c) Kestrix developers.
//
// Streaming delivery speed, in ticks per second, for one stream of 2,000,000 delta-coded trade
// ticks of 64 contracts (trade_ticks.h), each variant reading the whole stream once per run. The
// variants take turns, so that a busy spell of the machine touches them all alike, and each keeps
// its best run; only the ratios between variants of one run mean anything. Variants:
//   (a) the frame decoder alone, on one core;
//   (b) FIT reading alone: the library's reader and the nibble-by-nibble one it replaced;
//   (c) VelaClient with a counting handler, end to end over loopback TLS.
// The Python loops (next_event against a floor that only builds dicts) are measured apart, since
// they need the interpreter.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/stream/client_delivery.h"
#include "bench/stream/fit_reading.h"
#include "bench/stream/frame_decoding.h"
#include "bench/stream/variant.h"
#include "testing/trade_ticks.h"

namespace {

using kestrix::bench::VariantGroup;
using kestrix::testing::TickStream;

constexpr size_t kTicks = 2000000;
constexpr int kRuns = 7;

VariantGroup (*const kGroups[])() = {
    kestrix::bench::FrameDecodingVariants,
    kestrix::bench::FitReadingVariants,
    kestrix::bench::ClientDeliveryVariants,
};

volatile uint64_t g_sink;  // keeps results observable

}  // namespace

int main() {
  const TickStream stream = kestrix::testing::MakeTradeTicks(kTicks);
  std::printf("%zu trade ticks of 64 contracts, %.1f bytes each on average\n\n", stream.size(),
              static_cast<double>(stream.bytes.size()) / stream.size());

  std::vector<kestrix::bench::Variant> variants;
  std::vector<kestrix::bench::Target> targets;
  for (auto group : kGroups) {
    VariantGroup g = group();
    for (auto& v : g.variants) variants.push_back(std::move(v));
    for (auto& t : g.targets) targets.push_back(std::move(t));
  }

  std::vector<double> best(variants.size(), 1e30);
  std::vector<uint64_t> checksums(variants.size());
  for (int run = 0; run < kRuns; ++run) {
    for (size_t v = 0; v < variants.size(); ++v) {
      const auto start = std::chrono::steady_clock::now();
      checksums[v] = variants[v].pass(stream);
      const auto end = std::chrono::steady_clock::now();
      best[v] = std::min(best[v], std::chrono::duration<double>(end - start).count());
      g_sink = g_sink + checksums[v];
    }
  }

  std::map<std::string, double> rate;
  std::printf("best of %d runs\n", kRuns);
  for (size_t v = 0; v < variants.size(); ++v) {
    rate[variants[v].name] = stream.size() / best[v];
    std::printf("%-56s %8.2f M ticks/s %8.1f ns/tick\n", variants[v].name.c_str(),
                rate[variants[v].name] / 1e6, best[v] * 1e9 / stream.size());
  }
  std::printf("\n");
  bool ok = true;
  for (const auto& t : targets) {
    const double ratio = rate[t.faster] / rate[t.slower];
    std::printf("%s vs %s: %.2fx (target >= %.1fx): %s\n", t.faster.c_str(), t.slower.c_str(),
                ratio, t.at_least, ratio >= t.at_least ? "met" : "NOT MET");
    // Variants compared with each other read the same ticks and must read them alike.
    const auto index = [&](const std::string& name) {
      return std::find_if(variants.begin(), variants.end(),
                          [&](const auto& v) { return v.name == name; }) -
             variants.begin();
    };
    if (checksums[index(t.faster)] != checksums[index(t.slower)]) {
      std::printf("  but their results differ\n");
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
