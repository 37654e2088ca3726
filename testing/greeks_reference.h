// Copyright (c) Kestrix developers.
//
// The greeks formulas written the plain way: every model evaluation recomputes every term (the
// logarithm, both discount factors, the square root), N(x) is evaluated afresh wherever a formula
// names it, and nothing is shared between fields. It is the oracle that the tuned calculator must
// match bit for bit, and the baseline its benchmark is measured against.

#ifndef KESTRIX_TESTING_GREEKS_REFERENCE_H_
#define KESTRIX_TESTING_GREEKS_REFERENCE_H_

#include <cmath>

#include "greeks.h"

namespace kestrix::testing::greeks_reference {

// exp(-x*x/2) scaled by a constant: the density used as phi1 and phi2 in the formulas below.
inline double Phi(double x) { return std::exp(-x * x / 2) * 0.3989422804014327; }

// A polynomial in k = 1/(1 + c*|x|) gives the tail. For x >= 0 the result is 1 minus the tail; for
// x < 0 it is the tail itself, so N(-x) and N(x) sum to 1.
inline double N(double x) {
  const double k = 1 / (1 + 0.2316419 * std::fabs(x));
  const double poly =
      k *
      (0.31938153 + k * (-0.356563782 + k * (1.781477937 + k * (-1.821255978 + k * 1.330274429))));
  return x >= 0 ? 1 - Phi(x) * poly : Phi(x) * poly;
}

inline double Max0(double x) { return x > 0 ? x : 0; }

inline double Clamp100(double x) { return x < -100 ? -100 : (x > 100 ? 100 : x); }

inline double value(bool is_call, double s, double k, double sigma, double r, double q, double t) {
  // With no volatility or no time left, returns the discounted intrinsic value. A negative t is
  // treated as 0, so t = -1 gives max(s - k, 0) for a call.
  if (sigma <= 0 || t <= 0) {
    const double tp = Max0(t);
    return is_call ? Max0(s * std::exp(-q * tp) - k * std::exp(-r * tp))
                   : Max0(k * std::exp(-r * tp) - s * std::exp(-q * tp));
  }
  const double sqrt_t = std::sqrt(t);
  const double v = sigma * sqrt_t;
  const double d1 = (std::log(s / k) + t * (r - q + sigma * sigma / 2)) / v;
  const double d2 = d1 - v;
  const double eq = std::exp(-q * t);
  const double er = std::exp(-r * t);
  return is_call ? s * eq * N(d1) - k * er * N(d2) : k * er * N(-d2) - s * eq * N(-d1);
}

inline greeks::IvResult implied_volatility(bool is_call, double s, double k, double r, double q,
                                           double t, double price) {
  // Non-positive time or price returns iv 0 and error 0 at once.
  if (t <= 0 || price <= 0) return {0, 0};
  const double eq = std::exp(-q * t);
  const double er = std::exp(-r * t);
  const double intrinsic = is_call ? Max0(s * eq - k * er) : Max0(k * er - s * eq);
  double iv;
  double m;
  // A price below the zero-volatility value cannot be matched. iv is 0, and the error is measured
  // against that intrinsic value.
  if (intrinsic > price) {
    iv = 0;
    m = intrinsic;
  } else {
    // Grows the upper bound by a doubling step, giving 0.7, 1.1, 1.9, 3.5 and so on, until the
    // model price exceeds the market price or 32 tries pass.
    double hi = 0.5;
    double step = 0.2;
    for (int i = 0; i < 32; ++i) {
      hi = hi + step;
      if (value(is_call, s, k, hi, r, q, t) > price) break;
      step = 2 * step;
    }
    double lo = 0;
    double mid = 0.5;
    int i = 0;
    // Bisects from mid 0.5 until the model price is within 0.001 of the market price or 128 steps
    // pass.
    for (; i < 128; ++i) {
      m = value(is_call, s, k, mid, r, q, t);
      if (std::fabs(m - price) < 0.001) break;
      if (m > price) {
        hi = mid;
        mid = mid - (mid - lo) / 2;
      } else {
        lo = mid;
        mid = mid + (hi - mid) / 2;
      }
    }
    // After the last step mid has moved past the value that m was computed for, so m is recomputed
    // to match the returned iv.
    if (i == 128) m = value(is_call, s, k, mid, r, q, t);
    iv = mid;
  }
  // Relative error of the model price, clamped to ±100. For price 10 and m 10.0005 it is 5e-5.
  return {iv, Clamp100((m - price) / price)};
}

inline greeks::GreeksResult all_greeks(bool is_call, double s, double k, double r, double q,
                                       double t, double price) {
  const greeks::IvResult found = implied_volatility(is_call, s, k, r, q, t, price);
  greeks::GreeksResult g{};
  g.iv = found.iv;
  g.iv_error = found.iv_error;
  // Without time or volatility only the intrinsic value is filled in. Every other greek stays 0
  // from g{}.
  if (t <= 0 || found.iv <= 0) {
    g.value = value(is_call, s, k, found.iv, r, q, t);
    return g;
  }
  const double sigma = found.iv;
  const double sqrt_t = std::sqrt(t);
  const double v = sigma * sqrt_t;
  const double d1 = (std::log(s / k) + t * (r - q + sigma * sigma / 2)) / v;
  const double d2 = d1 - v;
  const double eq = std::exp(-q * t);
  const double er = std::exp(-r * t);
  const double phi1 = Phi(d1);
  const double phi2 = Phi(d2);
  // A term shared by charm and color.
  const double x = 2 * (r - q) * t - d2 * v;
  if (is_call) {
    g.value = s * eq * N(d1) - k * er * N(d2);
    g.delta = eq * N(d1);
    g.theta =
        (-s * eq * phi1 * sigma / (2 * sqrt_t) - r * k * er * N(d2) + q * s * eq * N(d1)) / 365;
    g.rho = k * t * er * N(d2);
    g.charm = q * eq * N(d1) - eq * phi1 * x / (2 * t * v);
    g.dual_delta = -er * N(d2);
    g.epsilon = -s * t * eq * N(d1);
  } else {
    g.value = k * er * N(-d2) - s * eq * N(-d1);
    g.delta = eq * (N(d1) - 1);
    g.theta =
        (-s * eq * phi1 * sigma / (2 * sqrt_t) + r * k * er * N(-d2) - q * s * eq * N(-d1)) / 365;
    g.rho = -k * t * er * N(-d2);
    g.charm = -q * eq * N(-d1) - eq * phi1 * x / (2 * t * v);
    g.dual_delta = er * N(-d2);
    g.epsilon = s * t * eq * N(-d1);
  }
  // Any non-finite epsilon is reported as 0.
  if (!std::isfinite(g.epsilon)) g.epsilon = 0;
  g.gamma = eq * phi1 / (s * v);
  g.vega = s * eq * phi1 * sqrt_t;
  g.vanna = -eq * phi1 * d2 / sigma;
  g.vomma = g.vega * d1 * d2 / sigma;
  g.veta = -s * eq * phi1 * sqrt_t * (q + (r - q) * d1 / v - (1 + d1 * d2) / (2 * t));
  g.speed = -(g.gamma / s) * (d1 / v + 1);
  g.zomma = g.gamma * (d1 * d2 - 1) / sigma;
  g.color = -eq * phi1 / (2 * s * t * v) * (2 * q * t + 1 + d1 * x / v);
  g.ultima = Clamp100(-(g.vega / (sigma * sigma)) * (d1 * d2 * (1 - d1 * d2) + d1 * d1 + d2 * d2));
  g.d1 = d1;
  g.d2 = d2;
  g.dual_gamma = er * phi2 / (k * v);
  // Elasticity s*delta/value, set to 0 when the value is nearly zero or the ratio is not finite.
  g.lambda = std::fabs(g.value) > 2.220446049250313e-16 && std::isfinite(s * g.delta / g.value)
                 ? s * g.delta / g.value
                 : 0;
  return g;
}

}  // namespace kestrix::testing::greeks_reference

#endif  // KESTRIX_TESTING_GREEKS_REFERENCE_H_
