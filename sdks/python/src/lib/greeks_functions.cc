// Copyright (c) Kestrix developers.

#include "greeks_functions.h"

#include "args.h"
#include "dict_builder.h"
#include "errors.h"
#include "greeks.h"
#include "method_def.h"

namespace kestrix::python {

namespace {

// The seven arguments that both functions take, stored in the order that the signatures list them.
struct Inputs {
  double spot, strike, rate, div_yield, tte, option_price;
  bool is_call;
};

// Matches the positional and keyword arguments against `signature`, then reads each one by its
// position. The && chain stops at the first failure, so any later fields are left unread and the
// caller must not use `in`.
bool ParseInputs(const Signature& signature, PyObject* args, PyObject* kwargs, Inputs* in) {
  Arguments a(signature);
  return a.Match(args, kwargs) && a.Double(0, &in->spot) && a.Double(1, &in->strike) &&
         a.Double(2, &in->rate) && a.Double(3, &in->div_yield) && a.Double(4, &in->tte) &&
         a.Double(5, &in->option_price) && a.Bool(6, &in->is_call);
}

// Parses the arguments, runs the calculator and returns a new dict of 22 floats, from "value"
// through "lambda". A null Ref from Finish becomes a null return.
PyObject* AllGreeks(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    // The keyword names, in position order. The indices 0 to 6 in ParseInputs follow this order,
    // so both signatures must list the same seven names in the same order.
    static constexpr Signature kSignature{
        "all_greeks()", {"spot", "strike", "rate", "div_yield", "tte", "option_price", "is_call"}};
    Inputs in;
    if (!ParseInputs(kSignature, args, kwargs, &in)) return nullptr;
    // The calculator takes is_call first, before the other inputs in their Python order.
    const greeks::GreeksResult g = greeks::all_greeks(in.is_call, in.spot, in.strike, in.rate,
                                                      in.div_yield, in.tte, in.option_price);
    return DictBuilder()
        .Float<"value">(g.value)
        .Float<"delta">(g.delta)
        .Float<"gamma">(g.gamma)
        .Float<"theta">(g.theta)
        .Float<"vega">(g.vega)
        .Float<"rho">(g.rho)
        .Float<"iv">(g.iv)
        .Float<"iv_error">(g.iv_error)
        .Float<"vanna">(g.vanna)
        .Float<"charm">(g.charm)
        .Float<"vomma">(g.vomma)
        .Float<"veta">(g.veta)
        .Float<"speed">(g.speed)
        .Float<"zomma">(g.zomma)
        .Float<"color">(g.color)
        .Float<"ultima">(g.ultima)
        .Float<"d1">(g.d1)
        .Float<"d2">(g.d2)
        .Float<"dual_delta">(g.dual_delta)
        .Float<"dual_gamma">(g.dual_gamma)
        .Float<"epsilon">(g.epsilon)
        .Float<"lambda">(g.lambda)
        .Finish()
        .release();
  });
}

// The same parsing as all_greeks, but the result is a 2-tuple of floats, iv and iv_error, rather
// than a dict.
PyObject* ImpliedVolatility(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return Guarded([&]() -> PyObject* {
    static constexpr Signature kSignature{
        "implied_volatility()",
        {"spot", "strike", "rate", "div_yield", "tte", "option_price", "is_call"}};
    Inputs in;
    if (!ParseInputs(kSignature, args, kwargs, &in)) return nullptr;
    const greeks::IvResult r = greeks::implied_volatility(in.is_call, in.spot, in.strike, in.rate,
                                                          in.div_yield, in.tte, in.option_price);
    // "(dd)" builds a tuple of two Python floats, or returns null with the exception set.
    return Py_BuildValue("(dd)", r.iv, r.iv_error);
  });
}

}  // namespace

// In the docstring, the first line ends with "--\n\n", so Python takes that line as the function's
// text signature.
PyMethodDef kAllGreeksMethod = {
    "all_greeks", AsMethod(AllGreeks), METH_VARARGS | METH_KEYWORDS,
    "all_greeks(spot, strike, rate, div_yield, tte, option_price, is_call)\n--\n\n"
    "Compute all 22 Black-Scholes Greeks + IV in one call.\n"
    "\n"
    "Args:\n"
    "    spot: Underlying spot price\n"
    "    strike: Option strike price\n"
    "    rate: Risk-free interest rate\n"
    "    div_yield: Continuous dividend yield\n"
    "    tte: Time to expiration in years\n"
    "    option_price: Market price of the option\n"
    "    is_call: True for call, False for put\n"
    "\n"
    "Returns:\n"
    "    Dict with keys: value, delta, gamma, theta, vega, rho, iv, iv_error,\n"
    "    vanna, charm, vomma, veta, speed, zomma, color, ultima,\n"
    "    d1, d2, dual_delta, dual_gamma, epsilon, lambda"};

PyMethodDef kImpliedVolatilityMethod = {
    "implied_volatility", AsMethod(ImpliedVolatility), METH_VARARGS | METH_KEYWORDS,
    "implied_volatility(spot, strike, rate, div_yield, tte, option_price, is_call)\n--\n\n"
    "Compute implied volatility via bisection.\n"
    "\n"
    "Returns:\n"
    "    Tuple of (iv, error)"};

}  // namespace kestrix::python
