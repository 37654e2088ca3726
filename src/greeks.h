// Copyright (c) Kestrix developers.
//
// Option analytics computed locally: the Black-Scholes-Merton value of a European option on an
// asset with a continuous dividend yield, the implied volatility that reproduces a market price,
// and every sensitivity in one call.
//
// Pure functions: no state, no allocation, no errors. Degenerate inputs (no time left, zero
// volatility, NaN, spot or strike at or below zero) give numbers, NaN included.
//
// Rates, yields and volatilities are yearly fractions (0.05 = 5 %), `tte` is in years, prices are
// in the units of `spot`.

#ifndef KESTRIX_GREEKS_H_
#define KESTRIX_GREEKS_H_

namespace kestrix::greeks {

struct IvResult {
  double iv;
  // (model value - option_price) / option_price, clamped into [-100, 100].
  double iv_error;
};

// The 22 outputs of all_greeks, in the order that callers (the Python dict) rely on. Sensitivities
// are per unit of their variable (vega per 1.00 of volatility, rho per 1.00 of rate, epsilon
// per 1.00 of yield; charm, veta and color per year), except theta, which is per calendar day.
struct GreeksResult {
  double value;
  double delta;
  double gamma;
  double theta;
  double vega;
  double rho;
  double iv;
  double iv_error;
  double vanna;
  double charm;
  double vomma;
  double veta;
  double speed;
  double zomma;
  double color;
  double ultima;
  double d1;
  double d2;
  double dual_delta;
  double dual_gamma;
  double epsilon;
  double lambda;
};

// Model value at volatility `sigma`. With no volatility or no time left (sigma <= 0 or tte <= 0)
// it is the intrinsic value, discounted over max(tte, 0) and never below 0.
double value(bool is_call, double spot, double strike, double sigma, double rate, double div_yield,
             double tte) noexcept;

// Bisection on value() for the volatility whose model value is within 0.001 of `option_price`;
// at most 161 model evaluations. (0, 0) when tte <= 0 or option_price <= 0; iv 0 when the price
// is below the intrinsic value.
IvResult implied_volatility(bool is_call, double spot, double strike, double rate, double div_yield,
                            double tte, double option_price) noexcept;

// implied_volatility() followed by the value and every sensitivity at that volatility. With no
// time left or an iv of 0, only value, iv and iv_error are set and every other field is 0.
GreeksResult all_greeks(bool is_call, double spot, double strike, double rate, double div_yield,
                        double tte, double option_price) noexcept;

}  // namespace kestrix::greeks

#endif  // KESTRIX_GREEKS_H_
