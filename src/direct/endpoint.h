// Copyright (c) Kestrix developers.
//
// Compile-time descriptors of the 61 historical endpoints, generated from endpoints.def: the
// operation's name, its gRPC method and path, its request message and its argument names. The
// descriptors are plain views into static storage and cost nothing at run time.

#ifndef KESTRIX_DIRECT_ENDPOINT_H_
#define KESTRIX_DIRECT_ENDPOINT_H_

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrix::direct {

// The protobuf package of the request messages, and the historical service that serves every
// endpoint; as macros, so that the descriptors below are joined from them at compile time.
#define KX_PACKAGE_ "BetaEndpoints"
#define KX_SERVICE_ KX_PACKAGE_ ".BetaVelmora"

inline constexpr std::string_view kService = KX_SERVICE_;

struct Endpoint {
  std::string_view name;          // "stock_history_eod"; also the `endpoint` field of the log event
  std::string_view method;        // "GetStockHistoryEod"
  std::string_view path;          // "/BetaEndpoints.BetaVelmora/GetStockHistoryEod"
  std::string_view request_type;  // "BetaEndpoints.StockHistoryEodRequest", the full message name
  std::span<const std::string_view> params;  // argument names in order
};

// One argument value: a text, or the list of texts of the `symbols` argument.
using Arg = std::variant<std::string_view, std::span<const std::string>>;

// The arguments that hold a YYYYMMDD date and are checked before a request is made.
constexpr bool is_date_param(std::string_view param) {
  return param == "date" || param == "start_date" || param == "end_date";
}

// The argument that holds a list of texts; every other argument is one text.
constexpr bool is_list_param(std::string_view param) { return param == "symbols"; }

namespace internal {

// Splits a stringized macro argument list ("symbol, start_date, end_date") into its names.
constexpr std::size_t count_params(std::string_view list) {
  if (list.empty()) return 0;
  std::size_t count = 1;
  for (char c : list) count += c == ',' ? 1 : 0;
  return count;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> split_params(std::string_view list) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    names[i] = name;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

}  // namespace internal

// direct::endpoints::stock_history_eod and so on, one per row of the table.
namespace endpoints {

#define KX_ENDPOINT_(name, Method, ...)                                                \
  namespace params {                                                                   \
  inline constexpr auto name =                                                         \
      internal::split_params<internal::count_params(#__VA_ARGS__)>(#__VA_ARGS__);      \
  }                                                                                    \
  inline constexpr Endpoint name{#name, "Get" #Method, "/" KX_SERVICE_ "/Get" #Method, \
                                 KX_PACKAGE_ "." #Method "Request", params::name};
#define KX_RECORDS(name, Method, Record, ...) KX_ENDPOINT_(name, Method, __VA_ARGS__)
#define KX_TEXTS(name, Method, column, ...) KX_ENDPOINT_(name, Method, __VA_ARGS__)
#include "direct/endpoints.def"
#undef KX_ENDPOINT_
#undef KX_SERVICE_
#undef KX_PACKAGE_

}  // namespace endpoints

// Every endpoint, in table order.
inline constexpr Endpoint kAllEndpoints[] = {
#define KX_RECORDS(name, ...) endpoints::name,
#define KX_TEXTS(name, ...) endpoints::name,
#include "direct/endpoints.def"
};

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_ENDPOINT_H_
