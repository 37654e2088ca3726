// Copyright (c) Kestrix developers.
//
// The request pipeline and the 61 endpoint operations of DirectClient. Every operation is one
// row of endpoints.def expanded into a call of the one pipeline; no endpoint has code of its own.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/cells.h"
#include "decode/parsers.h"
#include "direct/client.h"
#include "direct/request.h"
#include "direct/validate.h"
#include "log.h"

namespace kestrix::direct {

namespace {

constexpr std::string_view kTarget = "kestrix::direct";

// The decoder of a list endpoint: the text cells of one column, in row order; cells of any other
// kind, and rows too short to reach the column, are dropped.
std::vector<std::string> TextColumn(const decode::DataTable& table, std::string_view column) {
  std::vector<std::optional<std::string>> cells = decode::extract_text_column(table, column);
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (std::optional<std::string>& cell : cells) {
    if (cell) texts.push_back(std::move(*cell));
  }
  return texts;
}

}  // namespace

template <typename Out, typename Decode>
Result<Out> DirectClient::run(const Endpoint& endpoint, std::span<const Arg> args,
                              Decode decode) const {
  // Dates first, in parameter order: a bad one ends the call before anything is logged or sent.
  for (size_t i = 0; i < endpoint.params.size(); ++i) {
    if (!is_date_param(endpoint.params[i])) continue;
    if (Result<void> valid = validate_date(std::get<std::string_view>(args[i])); !valid.ok()) {
      return std::move(valid).error();
    }
  }
  if (log::enabled(log::Level::kDebug)) {
    log::emit(log::Level::kDebug, kTarget, "gRPC request", {{"endpoint", endpoint.name}});
  }

  const Semaphore::Permit permit = request_semaphore_->Acquire();
  Out out;
  {
    // The table goes before the permit does.
    Result<decode::DataTable> table =
        collect_stream(stub().Call(endpoint.path, encode_request(endpoint, query_info(), args)));
    if (!table.ok()) return std::move(table).error();
    out = decode(*table);
  }
  return out;
}

#define KX_RECORDS(name, Method, Request, Record, parser, ...)                          \
  Result<std::vector<types::Record>> DirectClient::name(KX_PARAMS(__VA_ARGS__)) const { \
    const std::initializer_list<Arg> args = {KX_ARGS(__VA_ARGS__)};                     \
    return run<std::vector<types::Record>>(                                             \
        endpoints::name, std::span<const Arg>(args.begin(), args.size()),               \
        [](const decode::DataTable& table) { return decode::parser(table); });          \
  }
#define KX_TEXTS(name, Method, Request, column, ...)                                  \
  Result<std::vector<std::string>> DirectClient::name(KX_PARAMS(__VA_ARGS__)) const { \
    const std::initializer_list<Arg> args = {KX_ARGS(__VA_ARGS__)};                   \
    return run<std::vector<std::string>>(                                             \
        endpoints::name, std::span<const Arg>(args.begin(), args.size()),             \
        [](const decode::DataTable& table) { return TextColumn(table, column); });    \
  }
#include "direct/endpoints.def"

}  // namespace kestrix::direct
