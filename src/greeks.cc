// Copyright (c) Kestrix developers.
//
// Every formula keeps its defining evaluation order, operation by operation: implied volatilities
// must be reproducible bit for bit, and one rounding step anywhere moves a bisection decision. The
// build keeps -ffp-contract=off for the same reason (no fused multiply-add).

#include "greeks.h"

#include <cmath>

namespace kestrix::greeks {
namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;

// Abramowitz and Stegun 26.2.17.
constexpr double kP = 0.2316419;
constexpr double kB1 = 0.31938153;
constexpr double kB2 = -0.356563782;
constexpr double kB3 = 1.781477937;
constexpr double kB4 = -1.821255978;
constexpr double kB5 = 1.330274429;

// Search limits of the implied volatility.
constexpr int kBoundTries = 32;
constexpr int kBisections = 128;
constexpr double kPriceTolerance = 0.001;

constexpr double kLambdaMinValue = 2.220446049250313e-16;  // 2^-52

double Pdf(double x) { return std::exp(-x * x / 2) * kInvSqrt2Pi; }

// P(k) of the approximation; it depends on |x| only, so N(x) and N(-x) share it.
double TailPolynomial(double x) {
  const double k = 1 / (1 + kP * std::fabs(x));
  return k * (kB1 + k * (kB2 + k * (kB3 + k * (kB4 + k * kB5))));
}

// N(x) from phi(x) * P(k), the normal mass beyond |x|. -0.0 >= 0 holds, so N(-0.0) == N(0.0).
double CdfFromTail(double x, double tail) { return x >= 0 ? 1 - tail : tail; }

double Cdf(double x) { return CdfFromTail(x, Pdf(x) * TailPolynomial(x)); }

double Clamp100(double x) {
  if (x < -100) return -100;
  if (x > 100) return 100;
  return x;  // NaN passes
}

// max(x, 0) where NaN gives 0.
double PositivePart(double x) { return x > 0 ? x : 0; }

// The terms that do not depend on the volatility, computed once per call instead of once per
// model evaluation. Each is a leading sub-expression of the formulas that use it (S*eq*N(d1) is
// (S*eq)*N(d1); r - q + s^2/2 is (r - q) + s^2/2), so hoisting it changes no bit of any result.
struct Market {
  Market(bool is_call, double spot, double strike, double rate, double div_yield, double tte)
      : is_call(is_call),
        tte(tte),
        sqrt_t(std::sqrt(tte)),
        log_moneyness(std::log(spot / strike)),
        carry(rate - div_yield),
        eq(std::exp(-div_yield * tte)),
        er(std::exp(-rate * tte)),
        s_eq(spot * eq),
        k_er(strike * er) {}

  // Requires sigma > 0 and tte > 0 (or NaN): the model branch of value().
  double D1(double sigma, double v) const {
    return (log_moneyness + tte * (carry + sigma * sigma / 2)) / v;
  }

  double ModelValue(double sigma) const {
    const double v = sigma * sqrt_t;
    const double d1 = D1(sigma, v);
    const double d2 = d1 - v;
    return is_call ? s_eq * Cdf(d1) - k_er * Cdf(d2) : k_er * Cdf(-d2) - s_eq * Cdf(-d1);
  }

  // The floor below which no volatility can price the option, discounted over tte.
  double Intrinsic() const { return PositivePart(is_call ? s_eq - k_er : k_er - s_eq); }

  bool is_call;
  double tte;
  double sqrt_t;
  double log_moneyness;
  double carry;
  double eq;
  double er;
  double s_eq;
  double k_er;
};

// Requires tte > 0 (or NaN) and option_price > 0 (or NaN).
IvResult Search(const Market& market, double option_price) {
  double iv = 0;
  double m = market.Intrinsic();
  if (!(m > option_price)) {
    // Widen the upper bound until the model overprices: 0.7, 1.1, 1.9, 3.5, ...
    double hi = 0.5;
    double step = 0.2;
    for (int i = 0; i < kBoundTries; ++i) {
      hi = hi + step;
      if (market.ModelValue(hi) > option_price) break;
      step = 2 * step;
    }
    // The first midpoint is 0.5 whatever bound was found.
    double lo = 0;
    double mid = 0.5;
    bool converged = false;
    for (int i = 0; i < kBisections; ++i) {
      m = market.ModelValue(mid);
      if (std::fabs(m - option_price) < kPriceTolerance) {
        converged = true;
        break;
      }
      if (m > option_price) {
        hi = mid;
        mid = mid - (mid - lo) / 2;
      } else {
        lo = mid;
        mid = mid + (hi - mid) / 2;
      }
    }
    if (!converged) m = market.ModelValue(mid);
    iv = mid;
  }
  return IvResult{iv, Clamp100((m - option_price) / option_price)};
}

}  // namespace

double value(bool is_call, double spot, double strike, double sigma, double rate, double div_yield,
             double tte) noexcept {
  if (sigma <= 0 || tte <= 0) {
    const double t = PositivePart(tte);  // no time, or NaN time: undiscounted
    const double s = spot * std::exp(-div_yield * t);
    const double k = strike * std::exp(-rate * t);
    return PositivePart(is_call ? s - k : k - s);
  }
  return Market(is_call, spot, strike, rate, div_yield, tte).ModelValue(sigma);
}

IvResult implied_volatility(bool is_call, double spot, double strike, double rate, double div_yield,
                            double tte, double option_price) noexcept {
  if (tte <= 0 || option_price <= 0) return IvResult{0, 0};
  return Search(Market(is_call, spot, strike, rate, div_yield, tte), option_price);
}

GreeksResult all_greeks(bool is_call, double spot, double strike, double rate, double div_yield,
                        double tte, double option_price) noexcept {
  GreeksResult g{};
  if (tte <= 0 || option_price <= 0) {
    g.value = value(is_call, spot, strike, 0, rate, div_yield, tte);
    return g;
  }
  const Market market(is_call, spot, strike, rate, div_yield, tte);
  const IvResult found = Search(market, option_price);
  g.iv = found.iv;
  g.iv_error = found.iv_error;
  if (found.iv <= 0) {
    g.value = value(is_call, spot, strike, found.iv, rate, div_yield, tte);
    return g;
  }

  const double s = spot;
  const double k = strike;
  const double r = rate;
  const double q = div_yield;
  const double t = tte;
  const double sigma = found.iv;
  const double sqrt_t = market.sqrt_t;
  const double eq = market.eq;
  const double er = market.er;
  const double v = sigma * sqrt_t;
  const double d1 = market.D1(sigma, v);
  const double d2 = d1 - v;
  const double phi1 = Pdf(d1);
  const double phi2 = Pdf(d2);
  const double tail1 = phi1 * TailPolynomial(d1);
  const double tail2 = phi2 * TailPolynomial(d2);
  const double n_d1 = CdfFromTail(d1, tail1);
  const double n_d2 = CdfFromTail(d2, tail2);
  const double n_neg_d1 = CdfFromTail(-d1, tail1);
  const double n_neg_d2 = CdfFromTail(-d2, tail2);
  const double x = 2 * (r - q) * t - d2 * v;

  // Every product below is written in its defining order; S*eq and K*er lead their products,
  // so the hoisted s_eq and k_er are bit-identical to re-multiplying.
  if (is_call) {
    g.value = market.s_eq * n_d1 - market.k_er * n_d2;
    g.delta = eq * n_d1;
    g.theta = (-s * eq * phi1 * sigma / (2 * sqrt_t) - r * k * er * n_d2 + q * s * eq * n_d1) / 365;
    g.rho = k * t * er * n_d2;
    g.charm = q * eq * n_d1 - eq * phi1 * x / (2 * t * v);
    g.dual_delta = -er * n_d2;
    g.epsilon = -s * t * eq * n_d1;
  } else {
    g.value = market.k_er * n_neg_d2 - market.s_eq * n_neg_d1;
    g.delta = eq * (n_d1 - 1);
    g.theta =
        (-s * eq * phi1 * sigma / (2 * sqrt_t) + r * k * er * n_neg_d2 - q * s * eq * n_neg_d1) /
        365;
    g.rho = -k * t * er * n_neg_d2;
    g.charm = -q * eq * n_neg_d1 - eq * phi1 * x / (2 * t * v);
    g.dual_delta = er * n_neg_d2;
    g.epsilon = s * t * eq * n_neg_d1;
  }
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

  const double lambda = s * g.delta / g.value;
  g.lambda = std::fabs(g.value) > kLambdaMinValue && std::isfinite(lambda) ? lambda : 0;
  return g;
}

}  // namespace kestrix::greeks
