// Copyright (c) Kestrix developers.

#include "decode/chunk_parser.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "decode/cells.h"
#include "decode/data_table.h"
#include "decode/table_decoder.h"
#include "decode/zstd_state.h"
#include "log.h"
#include "types/tick.h"

namespace kestrix::decode {

// The slices of one chunk: parsed once the chunk's headers give a plan, else kept to wait. Nothing
// here touches the parser's state: the chunk may yet fail.
template <typename Record>
class ChunkParser<Record>::Slices final : public RowSlices {
 public:
  Slices(const ChunkParser& owner, size_t expected_records) : owner_(owner) {
    if (owner_.planned_) plan_.emplace(owner_.parser_);
    records_.reserve(expected_records);
  }

  void Take(std::span<const std::string> headers, std::span<DataValueList> rows) override {
    if (!plan_ && !headers.empty()) plan_.emplace(RowParser<Record>::Plan(headers, &unfound_));
    if (!plan_) {
      waiting_.insert(waiting_.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    } else if (*plan_) {
      (*plan_)->Parse(rows, &records_);
    }
  }

  // Whether this chunk made the plan: its headers were the first (with or without rows).
  bool planned_here(std::span<const std::string> headers) {
    if (owner_.planned_ || headers.empty()) return false;
    if (!plan_) plan_.emplace(RowParser<Record>::Plan(headers, &unfound_));
    return true;
  }

  std::optional<RowParser<Record>>& plan() { return *plan_; }
  std::span<const std::string_view> unfound() const { return unfound_; }
  std::vector<Record>& records() { return records_; }
  std::vector<DataValueList>& waiting() { return waiting_; }

 private:
  const ChunkParser& owner_;
  std::optional<std::optional<RowParser<Record>>> plan_;  // once known: the plan, if any
  std::vector<std::string_view> unfound_;                 // the plan's warnings, held back
  std::vector<Record> records_;
  std::vector<DataValueList> waiting_;
};

template <typename Record>
Result<void> ChunkParser<Record>::Add(const ResponseData& chunk, const Sink& sink) {
  if (log::enabled(log::Level::kTrace)) return AddWhole(chunk, sink);
  Slices slices(*this, last_records_);
  Result<SlicedTable> table = decode_data_table_slices(chunk, kSliceRows, slices);
  if (!table.ok()) return std::move(table).error();
  if (!table->complete) return AddWhole(chunk, sink);
  if (slices.planned_here(table->headers)) {
    for (const std::string_view name : slices.unfound()) warn_header_not_found(name);
    Planned(std::move(slices.plan()), sink);
  }
  if (planned_) {
    last_records_ = slices.records().size();
    if (!slices.records().empty()) sink(std::move(slices.records()));
  } else {
    Wait(slices.waiting());
  }
  return {};
}

template <typename Record>
Result<void> ChunkParser<Record>::AddWhole(const ResponseData& chunk, const Sink& sink) {
  Result<DataTable> part = decode_data_table(chunk);
  if (!part.ok()) return std::move(part).error();
  if (!planned_ && !part->headers.empty()) Planned(RowParser<Record>::Plan(part->headers), sink);
  if (planned_) {
    HandOver(part->data_table, sink);
  } else {
    Wait(part->data_table);
  }
  return {};
}

template <typename Record>
void ChunkParser<Record>::Finish(const Sink& sink) {
  if (!planned_) Planned(RowParser<Record>::Plan({}), sink);  // a table without headers
}

template <typename Record>
void ChunkParser<Record>::Planned(std::optional<RowParser<Record>> parser, const Sink& sink) {
  parser_ = std::move(parser);
  planned_ = true;
  HandOver(waiting_, sink);
  std::vector<DataValueList>().swap(waiting_);
}

template <typename Record>
void ChunkParser<Record>::Wait(std::vector<DataValueList>& rows) {
  waiting_.insert(waiting_.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
}

template <typename Record>
void ChunkParser<Record>::HandOver(std::span<const DataValueList> rows, const Sink& sink) const {
  if (!parser_ || rows.empty()) return;
  std::vector<Record> records;
  parser_->Parse(rows, &records);
  sink(std::move(records));
}

#define KX_INSTANTIATE_(Record, name) template class ChunkParser<types::Record>;
KX_RECORD_TYPES(KX_INSTANTIATE_)
#undef KX_INSTANTIATE_

}  // namespace kestrix::decode
