// Copyright (c) Kestrix developers.

#include "direct/record_cursor.h"

#include <iterator>
#include <utility>

#include "types/tick.h"

namespace kestrix::direct {

template <typename Record>
RecordCursor<Record>::RecordCursor(Error error) : hook_(nullptr, {}), failed_(std::move(error)) {}

template <typename Record>
RecordCursor<Record>::RecordCursor(Semaphore::Permit permit, ResponseStream stream,
                                   const Cancellation* cancel)
    : permit_(std::move(permit)),
      stream_(std::move(stream)),
      hook_(cancel, [this] { stream_->Cancel(); }) {}

template <typename Record>
RecordCursor<Record>::~RecordCursor() = default;

template <typename Record>
Result<std::vector<Record>> RecordCursor<Record>::Next() {
  std::vector<Record> batch;
  if (over_) return batch;
  if (failed_) {
    over_ = true;
    return *std::move(failed_);
  }
  while (stream_->Next(&chunk_)) {
    if (Result<void> added = parser_.Add(chunk_, &batch); !added.ok()) {
      over_ = true;
      return std::move(added).error();
    }
    if (!batch.empty()) return batch;
  }
  over_ = true;
  if (stream_->status().code != 0) return Error::From(stream_->TakeStatus());
  parser_.Finish(&batch);
  return batch;
}

template <typename Record>
Result<std::vector<Record>> RecordCursor<Record>::Collect() {
  std::vector<Record> records;
  for (;;) {
    Result<std::vector<Record>> batch = Next();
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

#define KX_INSTANTIATE_(Record, name) template class RecordCursor<types::Record>;
KX_RECORD_TYPES(KX_INSTANTIATE_)
#undef KX_INSTANTIATE_

}  // namespace kestrix::direct
