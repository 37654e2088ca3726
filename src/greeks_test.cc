// Copyright (c) Kestrix developers.

#include "greeks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "testing/greeks_reference.h"

namespace kestrix::greeks {
namespace {

// Used both as an input and as a marker in the case tables: an expected value of NaN means "expect
// NaN", and NaN in iv or tolerance means "not checked exactly".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pairs a printable name with a pointer to a GreeksResult member, so a test can walk every output
// generically and report which one differs.
struct Field {
  const char* name;
  double GreeksResult::*member;
};

// Listed in declaration order; HoldsTwentyTwoDoublesInOrder checks that entry i lies i doubles
// after value. ExpectOnlyValueAndIvSet and MatchesReference rely on this table covering every
// field.
constexpr Field kFields[] = {
    {"value", &GreeksResult::value},
    {"delta", &GreeksResult::delta},
    {"gamma", &GreeksResult::gamma},
    {"theta", &GreeksResult::theta},
    {"vega", &GreeksResult::vega},
    {"rho", &GreeksResult::rho},
    {"iv", &GreeksResult::iv},
    {"iv_error", &GreeksResult::iv_error},
    {"vanna", &GreeksResult::vanna},
    {"charm", &GreeksResult::charm},
    {"vomma", &GreeksResult::vomma},
    {"veta", &GreeksResult::veta},
    {"speed", &GreeksResult::speed},
    {"zomma", &GreeksResult::zomma},
    {"color", &GreeksResult::color},
    {"ultima", &GreeksResult::ultima},
    {"d1", &GreeksResult::d1},
    {"d2", &GreeksResult::d2},
    {"dual_delta", &GreeksResult::dual_delta},
    {"dual_gamma", &GreeksResult::dual_gamma},
    {"epsilon", &GreeksResult::epsilon},
    {"lambda", &GreeksResult::lambda},
};

// The outputs are read in this order by the Python binding, which copies the struct field by field.
TEST(GreeksResult, HoldsTwentyTwoDoublesInOrder) {
  // Rules out padding and extra members, so the 22 entries below account for every byte of the
  // struct.
  static_assert(sizeof(GreeksResult) == 22 * sizeof(double));
  GreeksResult g{};
  const double* base = &g.value;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    EXPECT_EQ(&(g.*kFields[i].member), base + i) << kFields[i].name;
  }
}

TEST(GreeksValue, Cases) {
  struct Case {
    const char* name;
    bool is_call;
    double spot, strike, sigma, rate, div_yield, tte;
    double expected;
    double tolerance;
  };
  // K * er for K = 100, r = 0.05, t = 1, about 95.123; an in-the-money call at S = 110 then has a
  // discounted intrinsic of about 14.877.
  const double discounted_100 = 100 * std::exp(-0.05);
  // A tolerance of 0 demands exact equality. Expired cases go through PositivePart(tte) = 0, so
  // for example 110 - 100 = 10 with no discounting. NaN spot gives 0 because NaN > 0 is false. NaN
  // sigma or NaN tte fails `<= 0` and so reaches the model branch.
  const Case cases[] = {
      // The polynomial N, not the exact closed form (10.450584).
      {"atm call", true, 100, 100, 0.2, 0.05, 0, 1, 10.450576, 5e-7},
      {"no volatility, call: discounted intrinsic", true, 110, 100, 0, 0.05, 0, 1,
       110 - discounted_100, 1e-12},
      {"no volatility, put: discounted intrinsic", false, 90, 100, 0, 0.05, 0, 1,
       discounted_100 - 90, 1e-12},
      {"no volatility, dividend discounts the spot", true, 110, 100, 0, 0.05, 0.1, 1,
       110 * std::exp(-0.1) - discounted_100, 1e-12},
      {"negative volatility takes the intrinsic branch", true, 110, 100, -0.3, 0.05, 0, 1,
       110 - discounted_100, 1e-12},
      {"no volatility, out of the money: never below 0", true, 90, 100, 0, 0.05, 0, 1, 0, 0},
      {"expired call: undiscounted intrinsic", true, 110, 100, 0.2, 0.05, 0.03, -0.5, 10, 0},
      {"expired put: undiscounted intrinsic", false, 90, 100, 0.2, 0.05, 0, -0.5, 10, 0},
      {"expired out of the money", false, 110, 100, 0.2, 0.05, 0, 0, 0, 0},
      {"NaN time with no volatility counts as no time", true, 110, 100, 0, 0.05, 0, kNaN, 10, 0},
      {"NaN difference on the intrinsic branch gives 0", true, kNaN, 100, 0, 0.05, 0, 1, 0, 0},
      {"NaN volatility passes the guard", true, 100, 100, kNaN, 0.05, 0, 1, kNaN, 0},
      {"NaN time with volatility passes the guard", true, 100, 100, 0.2, 0.05, 0, kNaN, kNaN, 0},
  };
  for (const Case& c : cases) {
    const double got = value(c.is_call, c.spot, c.strike, c.sigma, c.rate, c.div_yield, c.tte);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
    } else {
      EXPECT_NEAR(got, c.expected, c.tolerance) << c.name;
    }
  }
}

// The model branch has no floor at 0: deep out of the money the approximated N(d1) and N(d2)
// can leave a (subnormal) negative value.
TEST(GreeksValue, ModelBranchIsNotFloored) {
  // The strike is about 6.5 times the spot, so both approximated N terms are tiny and their
  // difference comes out below zero.
  EXPECT_LT(value(true, 100, 649.33964606813458, 0.045759988248818821, 0.085442582557594182,
                  0.096517112873837338, 1.1488479051226592),
            0.0);
}

TEST(ImpliedVolatility, Cases) {
  struct Case {
    const char* name;
    bool is_call;
    double spot, strike, rate, div_yield, tte, price;
    // A dyadic value here is the exact bisection midpoint, compared with EXPECT_EQ.
    double iv;  // exact; NaN: any volatility that reprices within the tolerance
    double iv_error;
    double tolerance;  // of iv_error; NaN: not checked beyond the consistency rule below
  };
  // 150 - 95.123, about 54.877; at a price of 40 the skipped search leaves iv_error = (54.877 -
  // 40) / 40 ≈ 0.3719.
  const double call_intrinsic = 150 - 100 * std::exp(-0.05);
  // Traces: equal to intrinsic halves 0.5 to 0.25 to 0.125. The unreachable price never beats the
  // model, so hi grows to 0.5 + 0.2 * (2^32 - 1) = 858993459.5, and mid climbs to it. The model
  // tends to the spot, giving (100 - 200) / 200 = -0.5. A price of 0.01 under a 54.877 intrinsic
  // gives 5486, clamped to 100. A NaN price fails every comparison, so it follows the same upward
  // path.
  const Case cases[] = {
      {"atm call", true, 100, 100, 0.05, 0, 1, 10.45, 0.199981689453125, -1.0666e-5, 5e-10},
      {"atm put", false, 100, 100, 0.05, 0, 1, 5.57, 0.19989013671875, 0, kNaN},
      {"no time left", true, 100, 100, 0.05, 0, 0, 10.45, 0, 0, 0},
      {"expired", false, 100, 100, 0.05, 0, -1, 5, 0, 0, 0},
      {"zero price", true, 100, 100, 0.05, 0, 1, 0, 0, 0, 0},
      {"negative price", false, 100, 100, 0.05, 0, 1, -3, 0, 0, 0},
      {"call below discounted intrinsic", true, 150, 100, 0.05, 0, 1, 40, 0, 0.37192643874821485,
       0},
      {"put below discounted intrinsic", false, 50, 100, 0.05, 0, 1, 40, 0,
       (100 * std::exp(-0.05) - 50 - 40) / 40, 1e-15},
      // Equal is not below: the search runs and halves from 0.5 down to a repricing volatility.
      {"price equal to intrinsic", true, 150, 100, 0.05, 0, 1, call_intrinsic, 0.125, 0, kNaN},
      // The tolerance is absolute: the first midpoint already reprices a price of 0.0005.
      {"deep out of the money, tiny price", true, 100, 300, 0.05, 0, 0.25, 0.0005, 0.5, 0, kNaN},
      {"deep in the money put", false, 50, 100, 0.05, 0, 1, 46, kNaN, 0, kNaN},
      {"deep in the money call with dividends", true, 200, 100, 0.03, 0.02, 2, 101, kNaN, 0, kNaN},
      {"short expiry out of the money", true, 100, 105, 0.05, 0.01, 7.0 / 365, 0.8, kNaN, 0, kNaN},
      // No volatility reaches it: 32 failed bound tries, then 128 bisections upward.
      {"unreachable call price", true, 100, 100, 0.05, 0, 1, 200, 858993459.5, -0.5, 0},
      {"relative error clamped at 100", true, 150, 100, 0.05, 0, 1, 0.01, 0, 100, 0},
      {"NaN price climbs to the last bound", true, 100, 100, 0.05, 0, 1, kNaN, 858993459.5, kNaN,
       0},
  };
  for (const Case& c : cases) {
    // Labels every failure inside this iteration with the case name, covering the consistency
    // checks too.
    SCOPED_TRACE(c.name);
    const IvResult got =
        implied_volatility(c.is_call, c.spot, c.strike, c.rate, c.div_yield, c.tte, c.price);
    if (std::isnan(c.iv)) {
      EXPECT_GT(got.iv, 0);
      // For an unpinned iv the only requirement is that value() at the returned iv lies strictly
      // within the search tolerance of the price.
      EXPECT_LT(std::fabs(value(c.is_call, c.spot, c.strike, got.iv, c.rate, c.div_yield, c.tte) -
                          c.price),
                0.001);
    } else {
      EXPECT_EQ(got.iv, c.iv);
    }
    // The NaN tolerance is checked first, so a NaN iv_error combined with a NaN tolerance is never
    // compared.
    if (std::isnan(c.tolerance)) {
      // Checked by the consistency rule only.
    } else if (std::isnan(c.iv_error)) {
      EXPECT_TRUE(std::isnan(got.iv_error)) << got.iv_error;
    } else {
      EXPECT_NEAR(got.iv_error, c.iv_error, c.tolerance);
    }
    // Whatever path the search took, the error belongs to the volatility it returned.
    if (c.tte > 0 && c.price > 0) {
      const double m = value(c.is_call, c.spot, c.strike, got.iv, c.rate, c.div_yield, c.tte);
      const double e = (m - c.price) / c.price;
      // The same clamp into [-100, 100] that the calculator applies.
      EXPECT_EQ(got.iv_error, e < -100 ? -100 : (e > 100 ? 100 : e));
    }
  }
}

// A model value exactly 0.001 away does not reprice: the search goes on past the first midpoint.
TEST(ImpliedVolatility, ToleranceIsStrict) {
  // Builds a price exactly 0.001 above the model at sigma 0.5, the first midpoint.
  const double price = value(true, 100, 145, 0.5, 0.05, 0, 0.05) + 0.001;
  // Floating addition need not round-trip, so this confirms the gap really is 0.001 before the
  // strict comparison is tested.
  ASSERT_EQ(std::fabs(value(true, 100, 145, 0.5, 0.05, 0, 0.05) - price), 0.001);
  const IvResult got = implied_volatility(true, 100, 145, 0.05, 0, 0.05, price);
  // The model at 0.5 is below the price, so lo becomes 0.5 and every later midpoint lies above it.
  EXPECT_GT(got.iv, 0.5);
  EXPECT_LT(std::fabs(value(true, 100, 145, got.iv, 0.05, 0, 0.05) - price), 0.001);
}

// EXPECT_EQ against 0.0 also accepts -0.0, so the sign of a zeroed field is not checked here.
void ExpectOnlyValueAndIvSet(const GreeksResult& g) {
  for (const Field& f : kFields) {
    const std::string name = f.name;
    if (name == "value" || name == "iv" || name == "iv_error") continue;
    // Any non-zero field means a sensitivity leaked from a path that should stop after setting the
    // value.
    EXPECT_EQ(g.*f.member, 0.0) << name;
  }
}

TEST(AllGreeks, AtTheMoneyCall) {
  const GreeksResult g = all_greeks(true, 100, 100, 0.05, 0, 1, 10.45);
  // The same exact midpoint as the atm call case of implied_volatility, since all_greeks runs the
  // same search.
  EXPECT_EQ(g.iv, 0.199981689453125);
  struct Expected {
    double GreeksResult::*member;
    const char* name;
    double value;
    double tolerance;
  };
  const Expected expected[] = {
      {&GreeksResult::iv_error, "iv_error", -1.0666e-5, 5e-10},
      {&GreeksResult::delta, "delta", 0.636836, 5e-7},
      {&GreeksResult::gamma, "gamma", 0.018764, 5e-7},
      {&GreeksResult::theta, "theta", -0.017572, 5e-7},
      {&GreeksResult::vega, "vega", 37.523854, 5e-7},
      {&GreeksResult::rho, "rho", 53.233686, 5e-7},
      {&GreeksResult::vanna, "vanna", -0.281515, 5e-7},
      {&GreeksResult::charm, "charm", -0.065669, 5e-7},
      {&GreeksResult::vomma, "vomma", 9.853405, 5e-7},
      {&GreeksResult::veta, "veta", 16.463411, 5e-7},
      {&GreeksResult::speed, "speed", -0.000516, 5e-7},
      {&GreeksResult::zomma, "zomma", -0.0889, 5e-5},
      {&GreeksResult::color, "color", -0.010531, 5e-7},
      {&GreeksResult::ultima, "ultima", -100, 0},  // clamped
      {&GreeksResult::d1, "d1", 0.350014, 5e-7},
      {&GreeksResult::d2, "d2", 0.150032, 5e-7},
      {&GreeksResult::dual_delta, "dual_delta", -0.532337, 5e-7},
      {&GreeksResult::dual_gamma, "dual_gamma", 0.018764, 5e-7},
      {&GreeksResult::epsilon, "epsilon", -63.683574, 5e-7},
      {&GreeksResult::lambda, "lambda", 6.094187, 5e-7},
  };
  // The ultima entry uses tolerance 0 because the raw formula exceeds the clamp, so the result is
  // exactly -100.
  for (const Expected& e : expected) EXPECT_NEAR(g.*e.member, e.value, e.tolerance) << e.name;
  // The value is the model at the implied volatility, not the market price.
  EXPECT_EQ(g.value, value(true, 100, 100, g.iv, 0.05, 0, 1));
}

TEST(AllGreeks, AtTheMoneyPut) {
  const GreeksResult g = all_greeks(false, 100, 100, 0.05, 0, 1, 5.57);
  EXPECT_EQ(g.iv, 0.19989013671875);
  EXPECT_NEAR(g.delta, -0.363138, 5e-7);
  EXPECT_NEAR(g.rho, -41.883242, 5e-7);
  EXPECT_NEAR(g.dual_delta, 0.418832, 5e-7);
  EXPECT_EQ(g.value, value(false, 100, 100, g.iv, 0.05, 0, 1));
}

// The value comes from value() at sigma 0. Expired cases are undiscounted because
// PositivePart(tte) = 0, zero prices discount over t = 1, and the below-intrinsic case keeps
// iv_error from the skipped search.
TEST(AllGreeks, WithoutVolatilityOrTimeOnlyValueAndIvAreSet) {
  struct Case {
    const char* name;
    bool is_call;
    double spot, strike, rate, div_yield, tte, price;
    double value, value_tolerance;
    double iv_error;
  };
  const Case cases[] = {
      {"below discounted intrinsic", true, 150, 100, 0.05, 0, 1, 40, 54.877058, 5e-7,
       0.37192643874821485},
      {"expired call: undiscounted", true, 110, 100, 0.05, 0, 0, 3, 10, 0, 0},
      {"expired put: undiscounted", false, 90, 100, 0.05, 0, -0.5, 3, 10, 0, 0},
      {"zero price: discounted intrinsic", true, 110, 100, 0.05, 0, 1, 0,
       110 - 100 * std::exp(-0.05), 1e-12, 0},
      {"zero price out of the money", false, 110, 100, 0.05, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GreeksResult g =
        all_greeks(c.is_call, c.spot, c.strike, c.rate, c.div_yield, c.tte, c.price);
    EXPECT_NEAR(g.value, c.value, c.value_tolerance);
    EXPECT_EQ(g.iv, 0);
    EXPECT_EQ(g.iv_error, c.iv_error);
    ExpectOnlyValueAndIvSet(g);
  }
}

TEST(AllGreeks, LambdaIsZeroForAValueWithinTwoToTheMinus52) {
  // Deep out of the money: the first midpoint reprices, the model value is about 2e-16 and
  // S * delta / value would be a finite 173.
  const GreeksResult g = all_greeks(true, 100, 150, 0.05, 0, 0.01, 1e-5);
  // These assertions pin the premises, so that the zero below can only come from the magnitude
  // guard: iv is the first midpoint, the value lies in (0, 2^-52], and the plain ratio is finite.
  ASSERT_EQ(g.iv, 0.5);
  ASSERT_GT(g.value, 0);
  ASSERT_LE(g.value, 2.220446049250313e-16);
  ASSERT_TRUE(std::isfinite(100 * g.delta / g.value));
  EXPECT_EQ(g.lambda, 0);
}

TEST(AllGreeks, EpsilonIsZeroWhenItsProductOverflows) {
  // With S = K = 1e308 and t = 10, epsilon's leading product s * t is 1e309, which overflows to
  // infinity.
  const double price = value(true, 1e308, 1e308, 0.2, 0, 0, 10);
  const GreeksResult g = all_greeks(true, 1e308, 1e308, 0, 0, 10, price);
  ASSERT_GT(g.iv, 0);
  EXPECT_EQ(g.epsilon, 0);
  // lambda stays finite and non-zero, showing that only epsilon was replaced.
  EXPECT_TRUE(std::isfinite(g.lambda));
  EXPECT_NE(g.lambda, 0);
}

// ---------------------------------------------------------------------------------------------
// The calculator hoists the terms that do not depend on volatility out of the search and shares
// phi and N between fields. That must change no bit: compare with the plain formulas.

bool SameBits(double a, double b) {
  // Bit equality tells -0.0 from 0.0. Any two NaNs match whatever their payload, so NaN results
  // compare equal.
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

std::string Describe(bool is_call, double s, double k, double r, double q, double t, double p) {
  std::ostringstream out;
  // Seventeen significant digits make every printed double round-trip, so a failing input can be
  // reproduced exactly.
  out.precision(17);
  out << (is_call ? "call" : "put") << " S=" << s << " K=" << k << " r=" << r << " q=" << q
      << " t=" << t << " price=" << p;
  return out.str();
}

::testing::AssertionResult MatchesReference(bool is_call, double s, double k, double r, double q,
                                            double t, double p) {
  // Compared first because all_greeks is built on the same search; a mismatch here would make
  // every later field differ.
  const IvResult iv = implied_volatility(is_call, s, k, r, q, t, p);
  const IvResult want_iv = testing::greeks_reference::implied_volatility(is_call, s, k, r, q, t, p);
  if (!SameBits(iv.iv, want_iv.iv) || !SameBits(iv.iv_error, want_iv.iv_error)) {
    return ::testing::AssertionFailure()
           << Describe(is_call, s, k, r, q, t, p) << ": implied_volatility " << iv.iv << ", "
           << iv.iv_error << " != " << want_iv.iv << ", " << want_iv.iv_error;
  }
  const GreeksResult g = all_greeks(is_call, s, k, r, q, t, p);
  const GreeksResult want = testing::greeks_reference::all_greeks(is_call, s, k, r, q, t, p);
  for (const Field& f : kFields) {
    if (!SameBits(g.*f.member, want.*f.member)) {
      return ::testing::AssertionFailure() << Describe(is_call, s, k, r, q, t, p) << ": " << f.name
                                           << " " << g.*f.member << " != " << want.*f.member;
    }
  }
  // Covers both branches of value(): negative, zero and NaN sigma take the intrinsic path (NaN
  // only if tte is also degenerate), and the rest run the model.
  for (double sigma : {-0.1, 0.0, 1e-9, 0.05, 0.2, 0.5, 0.8, 4.0, kNaN}) {
    const double v = value(is_call, s, k, sigma, r, q, t);
    const double want_v = testing::greeks_reference::value(is_call, s, k, sigma, r, q, t);
    if (!SameBits(v, want_v)) {
      return ::testing::AssertionFailure()
             << Describe(is_call, s, k, r, q, t, p) << ": value at sigma " << sigma << " " << v
             << " != " << want_v;
    }
  }
  return ::testing::AssertionSuccess();
}

// There are 2 * 5 * 9 * 4 * 3 * 7 = 7560 markets with six prices each, so 45360 comparisons.
TEST(GreeksBitExact, MatchesPlainFormulasOverAMarketGrid) {
  const double spots[] = {1, 47.3, 100, 150, 12345.6};
  const double moneyness[] = {0.2, 0.5, 0.8, 0.95, 1, 1.07, 1.3, 2, 5};
  const double rates[] = {-0.01, 0, 0.0525, 0.2};
  const double yields[] = {0, 0.031, 0.1};
  const double ttes[] = {1.0 / 365, 7.0 / 365, 0.1, 0.5, 1, 2.75, 30};
  const double vols[] = {0.02, 0.3, 1.7};  // the prices are the model's at these volatilities
  for (bool is_call : {true, false}) {
    for (double s : spots) {
      for (double m : moneyness) {
        // The strike scales with the spot, so each moneyness is the same ratio at every spot.
        const double k = s * m;
        for (double r : rates) {
          for (double q : yields) {
            for (double t : ttes) {
              std::vector<double> prices;
              for (double sigma : vols) prices.push_back(value(is_call, s, k, sigma, r, q, t));
              // value() at sigma 0 computes spot * exp(-q * t) - strike * exp(-r * t), the same
              // products as Market::Intrinsic. The equal price therefore sits exactly on the
              // boundary.
              const double intrinsic = value(is_call, s, k, 0, r, q, t);
              prices.push_back(intrinsic);        // equal: the search runs
              prices.push_back(intrinsic * 0.9);  // below: iv 0
              // No model value reaches this price, so it exercises all 32 bound tries and 128
              // bisections.
              prices.push_back(2 * s + k);        // above any model value: the full search
              for (double p : prices) ASSERT_TRUE(MatchesReference(is_call, s, k, r, q, t, p));
            }
          }
        }
      }
    }
  }
}

TEST(GreeksBitExact, MatchesPlainFormulasOnDegenerateInputs) {
  // Each of the six inputs is replaced in turn by each special value: 2 * 6 * 8 = 96 cases.
  const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, -1, 1e-300, 1e300};
  const double base[] = {100, 95, 0.05, 0.02, 0.5, 6};  // S, K, r, q, t, price
  for (bool is_call : {true, false}) {
    for (int slot = 0; slot < 6; ++slot) {
      for (double special : specials) {
        double in[6];
        // Restores the base market each time, so only one input is degenerate per case.
        std::copy(std::begin(base), std::end(base), in);
        in[slot] = special;
        ASSERT_TRUE(MatchesReference(is_call, in[0], in[1], in[2], in[3], in[4], in[5]));
      }
    }
  }
}

// N(0) comes from the x >= 0 rule and N(-0.0) too: at the money forward with iv 0.5, d1 is exactly
// 0.
TEST(GreeksBitExact, MatchesPlainFormulasWhereD1IsExactlyZero) {
  for (bool is_call : {true, false}) {
    // Here log(S/K) = 0 and r - q + sigma^2 / 2 = -0.125 + 0.125 = 0, so d1 is exactly 0 once the
    // search returns 0.5.
    const double price = value(is_call, 100, 100, 0.5, 0, 0.125, 1);
    ASSERT_EQ(all_greeks(is_call, 100, 100, 0, 0.125, 1, price).d1, 0.0);
    EXPECT_TRUE(MatchesReference(is_call, 100, 100, 0, 0.125, 1, price));
  }
}

}  // namespace
}  // namespace kestrix::greeks
