// Copyright (c) Kestrix developers.
//
// The module functions all_greeks and implied_volatility over the local greeks calculator. They
// need no client and hold the interpreter lock throughout: the computation is short and bounded.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_GREEKS_FUNCTIONS_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_GREEKS_FUNCTIONS_H_

#include "python.h"

namespace kestrix::python {

extern PyMethodDef kAllGreeksMethod;
extern PyMethodDef kImpliedVolatilityMethod;

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_GREEKS_FUNCTIONS_H_
