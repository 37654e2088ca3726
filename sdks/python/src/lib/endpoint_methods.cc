// Copyright (c) Kestrix developers.

#include "endpoint_methods.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "args.h"
#include "batch_fetcher.h"
#include "column_builder.h"
#include "convert.h"
#include "dataframe.h"
#include "direct/client.h"
#include "direct/endpoint_params.h"
#include "errors.h"
#include "freed_heap.h"
#include "gil.h"
#include "kestrix_method.h"
#include "kestrix_state.h"
#include "process_mark.h"
#include "ref.h"

namespace kestrix::python {

namespace {

// A text joined from string literals at compile time, for documentation built from pieces.
template <size_t N>
struct StaticText {
  char text[N];
};

template <size_t... N>
consteval StaticText<(N + ...) - sizeof...(N) + 1> Concat(const char (&... parts)[N]) {
  StaticText<(N + ...) - sizeof...(N) + 1> out{};
  size_t at = 0;
  ((std::copy_n(parts, N - 1, out.text + at), at += N - 1), ...);
  return out;
}

// The value of one argument once copied out of Python: a text, or the list of `symbols`.
template <bool kList>
using ArgumentValue = std::conditional_t<kList, std::vector<std::string>, std::string>;

bool ConvertArgument(const Arguments& arguments, size_t i, std::string* out) {
  return arguments.Text(i, out);
}

bool ConvertArgument(const Arguments& arguments, size_t i, std::vector<std::string>* out) {
  return arguments.TextList(i, out);
}

// In parameter order; the first argument that fails ends the conversion.
template <typename Values, size_t... I>
bool ConvertArguments(const Arguments& arguments, Values& values, std::index_sequence<I...>) {
  return (ConvertArgument(arguments, I, &std::get<I>(values)) && ...);
}

// The rows of the endpoint table, one type each: its argument values, its signatures and
// documentation, and the DirectClient operation it calls.
namespace rows {

#define KX_PARAM_NAME_(param) #param
#define KX_PARAM_VALUE_(param) ArgumentValue<direct::is_list_param(#param)>
#define KX_ROW_(name, Out, ...)                                                              \
  struct name##_base {                                                                       \
    using Records = Out;                                                                     \
    using Values = std::tuple<KX_FOR_EACH(KX_PARAM_VALUE_, __VA_ARGS__)>;                    \
    static constexpr Signature kSignature{"Kestrix." #name "()",                             \
                                          {KX_FOR_EACH(KX_PARAM_NAME_, __VA_ARGS__)}};       \
    static constexpr Signature kFrameSignature{"Kestrix." #name "_df()",                     \
                                               {KX_FOR_EACH(KX_PARAM_NAME_, __VA_ARGS__)}};  \
    static constexpr char kDoc[] = #name "($self" __VA_OPT__(", " #__VA_ARGS__) ")\n--\n\n"; \
    static constexpr char kFrameDoc[] =                                                      \
        #name "_df($self" __VA_OPT__(", " #__VA_ARGS__) ")\n--\n\n";                         \
    static Result<Records> Call(const direct::DirectClient& client,                          \
                                const direct::Cancellation* cancel, const auto&... values) { \
      return client.name(values..., cancel);                                                 \
    }                                                                                        \
  };
// A record row also has the operation that opens its cursor.
#define KX_RECORDS(name, Method, Record, ...)                                           \
  KX_ROW_(name, std::vector<types::Record>, __VA_ARGS__)                                \
  struct name : name##_base {                                                           \
    static constexpr bool kRecords = true;                                              \
    static direct::RecordCursor<types::Record> Open(const direct::DirectClient& client, \
                                                    const direct::Cancellation* cancel, \
                                                    const auto&... values) {            \
      return client.name##_cursor(values..., cancel);                                   \
    }                                                                                   \
  };
#define KX_TEXTS(name, Method, column, ...)            \
  KX_ROW_(name, std::vector<std::string>, __VA_ARGS__) \
  struct name : name##_base {                          \
    static constexpr bool kRecords = false;            \
  };
#include "direct/endpoints.def"
#undef KX_ROW_
#undef KX_PARAM_VALUE_
#undef KX_PARAM_NAME_

}  // namespace rows

template <typename Row>
constexpr size_t kArity = std::tuple_size_v<typename Row::Values>;

template <typename Row>
bool ConvertValues(const Arguments& arguments, typename Row::Values* values) {
  return ConvertArguments(arguments, *values, std::make_index_sequence<kArity<Row>>());
}

template <typename Batch>
using Got = typename BatchFetcher<Batch>::Got;

// Waits for the fetcher's next batch without the interpreter lock, running the signal handlers
// about every kSignalCheckInterval. kTimedOut: a handler raised (its exception is set) or forked
// (AfterHandlers). The lock is given up for every batch, so that other Python threads run between
// conversions, but not for an end that is already there: a one-batch answer gives it up once.
template <typename Batch>
Got<Batch> NextInterruptibly(BatchFetcher<Batch>& fetcher, Batch* batch) {
  if (fetcher.Exhausted()) return Got<Batch>::kEnd;
  Got<Batch> got = Got<Batch>::kTimedOut;
  const AfterHandlers after = WaitInterruptibly([&](auto slice) {
    got = fetcher.NextUntil(batch, BatchFetcher<Batch>::Clock::now() + slice);
    return got != Got<Batch>::kTimedOut;
  });
  return after == AfterHandlers::kGoOn ? got : Got<Batch>::kTimedOut;
}

// The failure, if any, of a fetch that has ended and handed over every batch (Next gave kEnd), so
// nothing is waited for.
template <typename Batch>
std::optional<PythonError> Finish(BatchFetcher<Batch>& fetcher) {
  Result<void> outcome = fetcher.Finish();
  if (outcome.ok()) return std::nullopt;
  return to_py_err(std::move(outcome).error());
}

// Ends a call that a signal handler interrupted: the request is cancelled (its gRPC call, or its
// place in the permit queue), and its worker finishes, giving its permit back, before this
// returns; whatever it fetched is dropped. Returns null: the handler's exception stays set. In a
// child that a handler forked, where none may be, the fetcher is its parent's and is left alone.
template <typename Batch>
PyObject* Abandon(BatchFetcher<Batch>& fetcher) {
  fetcher.Cancel();
  WithoutGil([&] { static_cast<void>(fetcher.Finish()); });
  return nullptr;
}

// Runs `work` on this thread without the interpreter lock, giving `cancel` a poll that takes the
// lock back about every kSignalCheckInterval while the call waits, to run the signal handlers: one
// that raises cancels the call, and its exception is set when this returns. In a child that a
// handler forked, the call ends at once, untouched: the work's answer is then the core's refusal
// (Error::Forked), unless a handler's exception is set.
template <typename Work>
auto DriveWithoutGil(direct::Cancellation& cancel, Work&& work) {
  static_assert(direct::Cancellation::kPollInterval == kSignalCheckInterval);
  PyThreadState* const state = PyThreadState_Get();
  cancel.set_poll([state, waiting = ProcessMark()] {
    RetakeGil(state);
    const bool go_on = RunSignalHandlers(waiting) == AfterHandlers::kGoOn;
    PyEval_SaveThread();
    return go_on;
  });
  auto result = WithoutGil(work);
  cancel.set_poll({});
  return result;
}

Ref ToPython(const std::vector<std::string>& texts) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return list;
  for (size_t i = 0; i < texts.size(); ++i) {
    PyObject* text =
        PyUnicode_DecodeUTF8(texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()), "replace");
    if (text == nullptr) return Ref();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text);  // steals the text
  }
  return list;
}

// The request runs on this thread, which wakes while it waits to run the signal handlers.
template <typename Row>
PyObject* CallForList(const direct::DirectClient& client, const Arguments& arguments) {
  using Records = typename Row::Records;
  typename Row::Values values;
  if (!ConvertValues<Row>(arguments, &values)) return nullptr;
  direct::Cancellation cancel;
  Result<Records> answer = DriveWithoutGil(cancel, [&] {
    Result<Records> result = std::apply(
        [&](const auto&... value) { return Row::Call(client, &cancel, value...); }, values);
    if (result.ok()) ReleaseFreedHeap(result->size());
    return result;
  });
  if (PyErr_Occurred() != nullptr) return nullptr;  // a signal handler raised: cancelled
  if (!answer.ok()) return Raise(to_py_err(std::move(answer).error()));
  return ToPython(*answer).release();
}

// Rows whose answer is records rather than texts.
template <typename Row>
concept RecordRow = Row::kRecords;

// From this many records on, freeing a batch takes long enough to let other threads run meanwhile.
constexpr size_t kLargeBatch = 4096;

// One chunk's records of a record row.
template <RecordRow Row>
using Batch = typename Row::Records;

// Hands each batch of `cursor` to `sink` as it comes, up to the end of the answer; the answer's
// failure, if any.
template <typename Cursor, typename Sink>
Result<void> Drain(Cursor& cursor, const Sink& sink) {
  for (;;) {
    auto batch = cursor.Next();
    if (!batch.ok()) return std::move(batch).error();
    if (batch->empty()) return {};
    sink(std::move(batch).value());
  }
}

// Starts the row's request on a worker that reads its cursor and hands each batch of records
// over as it comes. The client and `values` must outlive the fetcher.
template <RecordRow Row>
BatchFetcher<Batch<Row>> FetchRecords(const direct::DirectClient& client,
                                      const typename Row::Values& values) {
  return BatchFetcher<Batch<Row>>(
      [&client, &values](const auto& sink, const direct::Cancellation& cancel) -> Result<void> {
        auto cursor = std::apply(
            [&](const auto&... value) { return Row::Open(client, &cancel, value...); }, values);
        return Drain(cursor, sink);
      });
}

// The cursor of a record row's call.
template <RecordRow Row>
using Cursor = direct::RecordCursor<typename Batch<Row>::value_type>;

// From this many records on, a batch takes long enough to convert that the rest of the answer is
// worth reading on another thread meanwhile. Smaller answers never leave the calling thread.
constexpr size_t kHandOverBatch = 4096;

// A list of dicts built while the answer still arrives. The calling thread makes the request and
// reads its batches without the interpreter lock, waking while it waits to run the signal
// handlers, and converts each batch with the lock held. Once a batch is large, the rest of the
// answer is read and decoded by a worker while this thread converts. Whatever fails, the request
// runs to its end before the call returns, and the caller sees no partial list: a failed request
// raises its own exception, as it would have had the conversion never started; otherwise a failed
// conversion raises its exception. A signal handler that raises cancels the request instead; in a
// child that a handler forked, the child's copy of the call ends at once (AfterHandlers).
template <typename Row>
PyObject* CallForRecords(const direct::DirectClient& client, const Arguments& arguments) {
  using Records = Batch<Row>;
  typename Row::Values values;
  if (!ConvertValues<Row>(arguments, &values)) return nullptr;
  // What holds Python objects while this thread waits: the list, the values shared between its
  // dicts, and the exception of a failed conversion (kept aside while the rest is drained).
  struct Progress {
    Ref list;
    RepeatCache repeats;
    PyObject* error[3] = {nullptr, nullptr, nullptr};  // type, value, traceback
    ~Progress() {
      for (PyObject* part : error) Py_XDECREF(part);
    }
  };
  KeptAcrossWaits<Progress> progress;
  progress->list = Ref(PyList_New(0));
  if (!progress->list) return nullptr;
  bool converted = true;
  const auto convert = [&](const Records& batch) {
    if (!converted) return;  // drained to the end
    for (const auto& record : batch) {
      Ref item = record_to_dict(record, &progress->repeats);
      if (!item || PyList_Append(progress->list.get(), item.get()) < 0) {
        converted = false;
        PyErr_Fetch(&progress->error[0], &progress->error[1], &progress->error[2]);
        return;
      }
    }
  };
  const auto outcome = [&]() -> PyObject* {
    if (!converted) {
      PyErr_Restore(progress->error[0], progress->error[1], progress->error[2]);
      progress->error[0] = progress->error[1] = progress->error[2] = nullptr;
      return nullptr;
    }
    return progress->list.release();
  };

  const ProcessMark waiting;  // a signal handler may fork: its child abandons the call at once
  direct::Cancellation cancel;
  std::unique_ptr<Cursor<Row>> cursor;  // while the call is under way
  const auto drop = [&] { WithoutGil([&] { cursor.reset(); }); };
  Records batch;
  for (;;) {
    Result<Records> next = DriveWithoutGil(cancel, [&]() -> Result<Records> {
      if (cursor == nullptr) {
        cursor.reset(new Cursor<Row>(std::apply(
            [&](const auto&... value) { return Row::Open(client, &cancel, value...); }, values)));
      }
      Result<Records> got = cursor->Next();
      if (!got.ok() || got->empty()) cursor.reset();  // over: its permit goes back now
      return got;
    });
    if (PyErr_Occurred() != nullptr) {  // a signal handler raised: cancelled
      drop();
      return nullptr;
    }
    if (!next.ok()) return Raise(to_py_err(std::move(next).error()));
    if (next->empty()) return outcome();
    batch = std::move(next).value();
    if (batch.size() >= kHandOverBatch && converted) break;
    convert(batch);
    // Batches that keep coming never let a wait run the handlers: they run here too.
    if (converted && RunSignalHandlers(waiting) != AfterHandlers::kGoOn) {
      drop();
      return nullptr;
    }
  }

  // The rest goes to a worker, which reads on while this batch is converted.
  cancel.set_poll({});
  BatchFetcher<Records> fetcher(
      [&](const auto& sink, const direct::Cancellation& stop) -> Result<void> {
        const direct::Cancellation::Hook relay(&stop, [&cancel] { cancel.Cancel(); });
        Result<void> drained = Drain(*cursor, sink);
        cursor.reset();  // over: its permit goes back now
        return drained;
      });
  convert(batch);
  if (converted && RunSignalHandlers(waiting) != AfterHandlers::kGoOn) return Abandon(fetcher);
  for (;;) {
    const Got<Records> got = NextInterruptibly(fetcher, &batch);
    if (got == Got<Records>::kTimedOut) return Abandon(fetcher);
    if (got == Got<Records>::kEnd) break;
    convert(batch);
    if (converted && RunSignalHandlers(waiting) != AfterHandlers::kGoOn) return Abandon(fetcher);
  }
  // A large batch is freed without the lock; a small one is not worth giving the lock up for.
  if (batch.capacity() >= kLargeBatch) WithoutGil([&] { Records().swap(batch); });
  if (std::optional<PythonError> failure = Finish(fetcher)) return Raise(*failure);
  return outcome();
}

template <typename Row>
PyObject* ListMethod(const KestrixState& kx, const Arguments& arguments) {
  if constexpr (RecordRow<Row>) {
    return CallForRecords<Row>(kx.inner.historical(), arguments);
  } else {
    return CallForList<Row>(kx.inner.historical(), arguments);
  }
}

// The records of each chunk are appended to the columns, without the lock, while the worker still
// receives and decodes later chunks; a failed request discards them. pandas is imported only once
// the request has succeeded.
template <RecordRow Row>
PyObject* FrameMethod(const KestrixState& kx, const Arguments& arguments) {
  typename Row::Values values;
  if (!ConvertValues<Row>(arguments, &values)) return nullptr;
  using Records = Batch<Row>;
  BatchFetcher<Records> fetcher = FetchRecords<Row>(kx.inner.historical(), values);
  ColumnBuilder columns;
  std::variant<ColumnTable, PythonError> outcome;
  // Each batch goes into the columns without the lock, between the waits, and so do the
  // finished columns; the lock is taken about every kSignalCheckInterval to run the signal
  // handlers, also while batches keep coming (NextUntil hands a ready one over whatever the
  // deadline).
  const AfterHandlers after = WaitInterruptibly([&](auto slice) {
    const auto deadline = BatchFetcher<Records>::Clock::now() + slice;
    for (Records batch;;) {
      switch (fetcher.NextUntil(&batch, deadline)) {
        case Got<Records>::kBatch:
          for (const auto& record : batch) columns.Add(record);
          if (BatchFetcher<Records>::Clock::now() >= deadline) return false;
          break;
        case Got<Records>::kEnd:
          if (Result<void> finished = fetcher.Finish(); !finished.ok()) {
            outcome = to_py_err(std::move(finished).error());
          } else {
            outcome = std::move(columns).Take();
          }
          return true;
        case Got<Records>::kTimedOut: return false;
      }
    }
  });
  if (after != AfterHandlers::kGoOn) return Abandon(fetcher);
  if (const PythonError* error = std::get_if<PythonError>(&outcome)) return Raise(*error);
  // pandas runs signal handlers between its bytecodes: one may fork here, and the entry then ends
  // the child's copy of the call (kestrix_method.h).
  return columns_to_dataframe(std::move(std::get<0>(outcome))).release();
}

template <typename Row>
PyMethodDef ListMethodDef(const char* name) {
  return KestrixMethod<Row::kSignature, ListMethod<Row>>(name, Row::kDoc);
}

// The methods with a DataFrame variant, and the sentence its documentation adds.
#define KX_FRAMES(X)                                                                 \
  X(stock_history_eod, "Fetch stock EOD history and return a pandas DataFrame.")     \
  X(stock_history_ohlc, "Fetch stock OHLC history and return a pandas DataFrame.")   \
  X(stock_history_trade, "Fetch stock trade history and return a pandas DataFrame.") \
  X(stock_history_quote, "Fetch stock quote history and return a pandas DataFrame.")

namespace frame_docs {
#define KX_FRAME_DOC_(name, sentence) \
  inline constexpr auto name = Concat(rows::name::kFrameDoc, sentence);
KX_FRAMES(KX_FRAME_DOC_)
#undef KX_FRAME_DOC_
}  // namespace frame_docs

}  // namespace

#define KX_FRAME_METHOD_(name, sentence)                                           \
  KestrixMethod<rows::name::kFrameSignature, FrameMethod<rows::name>>(#name "_df", \
                                                                      frame_docs::name.text),

// clang-format off
PyMethodDef kEndpointMethods[] = {
#define KX_RECORDS(name, ...) ListMethodDef<rows::name>(#name),
#define KX_TEXTS(name, ...) ListMethodDef<rows::name>(#name),
#include "direct/endpoints.def"
    KX_FRAMES(KX_FRAME_METHOD_)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

#undef KX_FRAME_METHOD_
#undef KX_FRAMES

}  // namespace kestrix::python
