// Copyright (c) Kestrix developers.

#include "direct/record_cursor.h"

#include <iterator>
#include <utility>

#include "decode/zstd_state.h"
#include "direct/record_cursor_call.h"
#include "types/tick.h"

namespace kestrix::direct {

namespace {

// Ends this thread's part in a call: what an unusual answer needed is not kept for the next call.
struct CallLeavesThread {
  CallLeavesThread() = default;
  CallLeavesThread(const CallLeavesThread&) = delete;
  CallLeavesThread& operator=(const CallLeavesThread&) = delete;
  ~CallLeavesThread() { decode::ZstdState::ReleaseLargeBuffer(); }
};

}  // namespace

template <typename Record>
RecordCursor<Record>::RecordCursor(Error error) : failed_(std::move(error)) {}

template <typename Record>
RecordCursor<Record>::RecordCursor(std::unique_ptr<Call> call) : call_(std::move(call)) {}

template <typename Record>
RecordCursor<Record>::~RecordCursor() = default;

// A cursor may go to another thread between two batches, so each Next is a part that ends on its
// thread.
template <typename Record>
Result<std::vector<Record>> RecordCursor<Record>::Next() {
  const CallLeavesThread leaves;
  return Read();
}

template <typename Record>
Result<std::vector<Record>> RecordCursor<Record>::Read() {
  std::vector<Record> batch;
  if (over_) return batch;
  if (failed_) {
    over_ = true;
    return *std::move(failed_);
  }
  Result<Call*> reached = call_.get();
  if (!reached.ok()) return std::move(reached).error();  // the call is the parent's, and stays so
  Call& call = **reached;
  while (call.stream.Next(&call.chunk)) {
    if (Result<void> added = call.parser.Add(call.chunk, &batch); !added.ok()) {
      over_ = true;
      return std::move(added).error();
    }
    if (!batch.empty()) return batch;
  }
  over_ = true;
  if (Result<void> end = call.stream.TakeEnd(); !end.ok()) return std::move(end).error();
  call.parser.Finish(&batch);
  return batch;
}

template <typename Record>
Result<std::vector<Record>> RecordCursor<Record>::Collect() {
  const CallLeavesThread leaves;
  std::vector<Record> records;
  for (;;) {
    Result<std::vector<Record>> batch = Read();
    if (!batch.ok()) return std::move(batch).error();
    if (batch->empty()) return records;
    if (records.empty()) {
      records = std::move(batch).value();
    } else {
      records.insert(records.end(), std::make_move_iterator(batch->begin()),
                     std::make_move_iterator(batch->end()));
    }
  }
}

#define KX_INSTANTIATE_(Record, ...) template class RecordCursor<types::Record>;
KX_RECORD_TYPES(KX_INSTANTIATE_)
#undef KX_INSTANTIATE_

}  // namespace kestrix::direct
