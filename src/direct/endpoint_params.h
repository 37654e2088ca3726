// Copyright (c) Kestrix developers.
//
// Preprocessor helpers that turn the argument names of an endpoints.def row into a C++ parameter
// list and into the matching list of Arg values, and apply any macro to each name:
//
//   KX_PARAMS(symbol, start_date)  ->  std::string_view symbol, std::string_view start_date
//   KX_ARGS(symbol, start_date)    ->  Arg(symbol), Arg(start_date)
//   KX_FOR_EACH(m, a, b, c)        ->  m(a), m(b), m(c); nothing for an empty list
//
// Every argument is a text, except the list of texts that is_list_param() names.

#ifndef KESTRIX_DIRECT_ENDPOINT_PARAMS_H_
#define KESTRIX_DIRECT_ENDPOINT_PARAMS_H_

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "direct/endpoint.h"

namespace kestrix::direct::internal {

template <bool kList>
using ParamType = std::conditional_t<kList, std::span<const std::string>, std::string_view>;

}  // namespace kestrix::direct::internal

#define KX_PARENS_ ()
#define KX_EXPAND_(...) KX_EXPAND3_(KX_EXPAND3_(KX_EXPAND3_(__VA_ARGS__)))
#define KX_EXPAND3_(...) KX_EXPAND2_(KX_EXPAND2_(KX_EXPAND2_(__VA_ARGS__)))
#define KX_EXPAND2_(...) KX_EXPAND1_(KX_EXPAND1_(KX_EXPAND1_(__VA_ARGS__)))
#define KX_EXPAND1_(...) __VA_ARGS__
#define KX_FOR_EACH(m, ...) __VA_OPT__(KX_EXPAND_(KX_FOR_EACH_STEP_(m, __VA_ARGS__)))
#define KX_FOR_EACH_STEP_(m, first, ...) \
  m(first) __VA_OPT__(, KX_FOR_EACH_AGAIN_ KX_PARENS_(m, __VA_ARGS__))
#define KX_FOR_EACH_AGAIN_() KX_FOR_EACH_STEP_

#define KX_PARAM_(name) \
  ::kestrix::direct::internal::ParamType<::kestrix::direct::is_list_param(#name)> name
#define KX_ARG_(name) ::kestrix::direct::Arg(name)

#define KX_PARAMS(...) KX_FOR_EACH(KX_PARAM_, __VA_ARGS__)
#define KX_ARGS(...) KX_FOR_EACH(KX_ARG_, __VA_ARGS__)

#endif  // KESTRIX_DIRECT_ENDPOINT_PARAMS_H_
