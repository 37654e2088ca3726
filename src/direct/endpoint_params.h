// Copyright (c) Kestrix developers.
//
// Preprocessor helpers that turn the argument names of an endpoints.def row into a C++ parameter
// list and into the matching list of Arg values:
//
//   KX_PARAMS(symbol, start_date)  ->  std::string_view symbol, std::string_view start_date
//   KX_ARGS(symbol, start_date)    ->  Arg(symbol), Arg(start_date)
//
// Every argument is a text, except the list of texts that is_list_param() names.

#ifndef KESTRIX_DIRECT_ENDPOINT_PARAMS_H_
#define KESTRIX_DIRECT_ENDPOINT_PARAMS_H_

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "direct/endpoint.h"
#include "for_each.h"

namespace kestrix::direct::internal {

template <bool kList>
using ParamType = std::conditional_t<kList, std::span<const std::string>, std::string_view>;

}  // namespace kestrix::direct::internal

#define KX_PARAM_(name) \
  ::kestrix::direct::internal::ParamType<::kestrix::direct::is_list_param(#name)> name
#define KX_ARG_(name) ::kestrix::direct::Arg(name)

#define KX_PARAMS(...) KX_FOR_EACH(KX_PARAM_, __VA_ARGS__)
#define KX_ARGS(...) KX_FOR_EACH(KX_ARG_, __VA_ARGS__)

#endif  // KESTRIX_DIRECT_ENDPOINT_PARAMS_H_
