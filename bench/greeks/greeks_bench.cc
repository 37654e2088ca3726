// Copyright (c) Kestrix developers.
//
// all_greeks calls per second on one core, for the calculator and for the plain formulas that
// re-evaluate every term per model evaluation, side by side:
//   typical: a chain of calls and puts around the money, priced off a volatility smile;
//   worst:   prices no volatility reaches, so every call runs the full search (161 evaluations).
// Each figure is the best of several runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "greeks.h"
#include "testing/greeks_reference.h"

namespace {

using kestrix::greeks::GreeksResult;

struct Input {
  bool is_call;
  double spot, strike, rate, div_yield, tte, price;
};

constexpr double kSpot = 100;
constexpr double kRate = 0.045;
constexpr double kYield = 0.015;

// 25 strikes from 70 to 130, 10 expiries from a week to two years, calls and puts: 500 options.
std::vector<Input> Chain(bool reachable) {
  const double ttes[] = {7.0 / 365,   14.0 / 365,  30.0 / 365, 61.0 / 365, 91.0 / 365,
                         182.0 / 365, 273.0 / 365, 1,          1.5,        2};
  std::vector<Input> chain;
  for (bool is_call : {true, false}) {
    for (double tte : ttes) {
      for (int i = 0; i < 25; ++i) {
        const double strike = 70 + 2.5 * i;
        const double m = std::log(strike / kSpot);
        const double sigma = 0.22 - 0.25 * m + 0.6 * m * m;  // skewed smile
        const double price =
            reachable ? kestrix::greeks::value(is_call, kSpot, strike, sigma, kRate, kYield, tte)
                      : 2 * (kSpot + strike);
        chain.push_back(Input{is_call, kSpot, strike, kRate, kYield, tte, price});
      }
    }
  }
  return chain;
}

double Sink(const GreeksResult& g) { return g.value + g.iv + g.delta + g.lambda; }

// Calls per second: best of `runs` runs, each about 0.2 s of passes over the chain.
template <typename Fn>
double CallsPerSecond(const std::vector<Input>& chain, Fn fn, int runs = 7) {
  using Clock = std::chrono::steady_clock;
  volatile double sink = 0;
  auto time_passes = [&](int passes) {
    double total = 0;
    const auto start = Clock::now();
    for (int p = 0; p < passes; ++p) {
      for (const Input& in : chain) {
        total += Sink(fn(in.is_call, in.spot, in.strike, in.rate, in.div_yield, in.tte, in.price));
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sink = sink + total;
    return seconds;
  };
  const int passes = std::max(1, static_cast<int>(0.2 / time_passes(1)));  // also warms up
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    best = std::max(best, passes * static_cast<double>(chain.size()) / time_passes(passes));
  }
  return best;
}

void Report(const char* name, const std::vector<Input>& chain) {
  const double tuned = CallsPerSecond(chain, kestrix::greeks::all_greeks);
  const double plain = CallsPerSecond(chain, kestrix::testing::greeks_reference::all_greeks);
  std::printf("%-8s %14.0f %14.0f %9.2fx\n", name, tuned, plain, tuned / plain);
}

}  // namespace

int main() {
  std::printf("all_greeks calls per second, one core, best of 7 runs over a 500-option chain\n");
  std::printf("%-8s %14s %14s %10s\n", "case", "all_greeks", "plain", "speed-up");
  Report("typical", Chain(true));
  Report("worst", Chain(false));
  return 0;
}
