// Copyright (c) Kestrix developers.
//
// The request pipeline and the 61 endpoint operations of DirectClient. Every operation is one
// row of endpoints.def expanded into a call of the one pipeline; no endpoint has code of its own.

#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/cells.h"
#include "decode/data_table.h"
#include "decode/zstd_state.h"
#include "direct/client.h"
#include "direct/client_impl.h"
#include "direct/record_cursor_call.h"
#include "direct/request.h"
#include "direct/validate.h"
#include "log.h"

namespace kestrix::direct {

namespace {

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

// The first steps of every call after the client's own process check: the dates, in parameter
// order (a bad one ends the call before anything is logged or sent), then the request's log event.
Result<void> CheckAndLog(const Endpoint& endpoint, std::span<const Arg> args) {
  for (size_t i = 0; i < endpoint.params.size(); ++i) {
    if (!is_date_param(endpoint.params[i])) continue;
    if (Result<void> valid = validate_date(std::get<std::string_view>(args[i])); !valid.ok()) {
      return valid;
    }
  }
  KX_LOG(kDebug, log::target::kDirect, "gRPC request", {{"endpoint", endpoint.name}});
  return {};
}

}  // namespace

template <typename Out, typename Decode>
Result<Out> DirectClient::run(const Endpoint& endpoint, std::span<const Arg> args, Decode decode,
                              const Cancellation* cancel) const {
  Result<Impl*> reached = impl_.get();
  if (!reached.ok()) return std::move(reached).error();
  Impl& impl = **reached;
  if (Result<void> ready = CheckAndLog(endpoint, args); !ready.ok()) {
    return std::move(ready).error();
  }

  Result<Semaphore::Permit> permit = impl.request_semaphore.Acquire(cancel);
  if (!permit.ok()) return std::move(permit).error();
  Out out;
  {
    // The table goes before the permit does.
    Result<decode::DataTable> table = Impl::collect_stream(
        impl.stub().Call(endpoint.path, encode_request(endpoint, impl.query_info(), args), cancel),
        cancel);
    // The call is over on this thread: what an unusual answer needed is not kept for the next.
    decode::ZstdState::ReleaseLargeBuffer();
    if (!table.ok()) return std::move(table).error();
    out = decode(*table);
  }
  return out;
}

template <typename Record>
RecordCursor<Record> DirectClient::open(const Endpoint& endpoint, std::span<const Arg> args,
                                        const Cancellation* cancel) const {
  Result<Impl*> reached = impl_.get();
  if (!reached.ok()) return RecordCursor<Record>(std::move(reached).error());
  Impl& impl = **reached;
  if (Result<void> ready = CheckAndLog(endpoint, args); !ready.ok()) {
    return RecordCursor<Record>(std::move(ready).error());
  }
  Result<Semaphore::Permit> permit = impl.request_semaphore.Acquire(cancel);
  if (!permit.ok()) return RecordCursor<Record>(std::move(permit).error());
  return RecordCursor<Record>(std::make_unique<typename RecordCursor<Record>::Call>(
      std::move(permit).value(),
      impl.stub().Call(endpoint.path, encode_request(endpoint, impl.query_info(), args), cancel),
      cancel));
}

#define KX_RECORDS(name, Method, Record, ...)                                                     \
  RecordCursor<types::Record> DirectClient::name##_cursor(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, )   \
                                                              const Cancellation* cancel) const { \
    const std::initializer_list<Arg> args = {KX_ARGS(__VA_ARGS__)};                               \
    return open<types::Record>(endpoints::name, std::span<const Arg>(args.begin(), args.size()),  \
                               cancel);                                                           \
  }                                                                                               \
  Result<std::vector<types::Record>> DirectClient::name(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, )     \
                                                            const Cancellation* cancel) const {   \
    RecordCursor<types::Record> cursor = name##_cursor(__VA_ARGS__ __VA_OPT__(, ) cancel);        \
    return cursor.Collect();                                                                      \
  }
#define KX_TEXTS(name, Method, column, ...)                                                   \
  Result<std::vector<std::string>> DirectClient::name(KX_PARAMS(__VA_ARGS__) __VA_OPT__(, )   \
                                                          const Cancellation* cancel) const { \
    const std::initializer_list<Arg> args = {KX_ARGS(__VA_ARGS__)};                           \
    return run<std::vector<std::string>>(                                                     \
        endpoints::name, std::span<const Arg>(args.begin(), args.size()),                     \
        [](const decode::DataTable& table) { return TextColumn(table, column); }, cancel);    \
  }
#include "direct/endpoints.def"

}  // namespace kestrix::direct
