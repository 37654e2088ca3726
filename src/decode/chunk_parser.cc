// Copyright (c) Kestrix developers.

#include "decode/chunk_parser.h"

#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

#include "decode/cells.h"
#include "decode/data_table.h"
#include "decode/table_decoder.h"
#include "log.h"
#include "types/tick.h"

namespace kestrix::decode {

template <typename Record>
Result<void> ChunkParser<Record>::Add(const ResponseData& chunk, std::vector<Record>* records) {
  if (log::enabled(log::Level::kTrace)) return AddWhole(chunk, records);
  Result<std::string_view> bytes = plain_table_bytes(chunk);
  if (!bytes.ok()) return std::move(bytes).error();
  // Nothing here touches the parser's state until the chunk has decoded: it may yet fail.
  const size_t before = records->size();
  const auto drop_new = [&] { records->erase(records->begin() + before, records->end()); };
  records->reserve(before + last_records_);
  Plan plan = plan_;
  std::vector<std::string_view> unfound;  // the plan's warnings, held back
  std::vector<DataValueList> waiting;     // this chunk's rows, when they are to wait
  bool complete;
  {
    TableSlices slices(*bytes, kSliceRows);
    // Once the chunk shows headers and no plan was made before: the plan, then the rows that
    // waited for it. Rows handed over always have every header of a complete chunk.
    const auto plan_here = [&] {
      if (!std::holds_alternative<Unplanned>(plan) || slices.headers().empty()) return;
      plan = FromParser(RowParser<Record>::Plan(slices.headers(), &unfound));
      Parse(plan, waiting_, records);
    };
    for (;;) {
      Result<std::span<DataValueList>> rows = slices.Next();
      if (!rows.ok()) {
        drop_new();
        return std::move(rows).error();
      }
      if (rows->empty()) break;
      plan_here();
      if (std::holds_alternative<Unplanned>(plan)) {
        waiting.insert(waiting.end(), std::make_move_iterator(rows->begin()),
                       std::make_move_iterator(rows->end()));
      } else {
        Parse(plan, *rows, records);
      }
    }
    complete = slices.complete();
    if (complete) plan_here();
  }
  if (!complete) {
    drop_new();
    return AddWhole(chunk, records);
  }
  if (std::holds_alternative<Unplanned>(plan_) && !std::holds_alternative<Unplanned>(plan)) {
    for (const std::string_view name : unfound) warn_header_not_found(name);
    plan_ = std::move(plan);
    std::vector<DataValueList>().swap(waiting_);
  }
  if (std::holds_alternative<Unplanned>(plan_)) {
    Wait(waiting);
  } else {
    last_records_ = records->size() - before;
  }
  return {};
}

template <typename Record>
Result<void> ChunkParser<Record>::AddWhole(const ResponseData& chunk,
                                           std::vector<Record>* records) {
  Result<DataTable> part = decode_data_table(chunk);
  if (!part.ok()) return std::move(part).error();
  if (std::holds_alternative<Unplanned>(plan_) && !part->headers.empty()) {
    Planned(FromParser(RowParser<Record>::Plan(part->headers)), records);
  }
  if (std::holds_alternative<Unplanned>(plan_)) {
    Wait(part->data_table);
  } else {
    Parse(plan_, part->data_table, records);
  }
  return {};
}

template <typename Record>
void ChunkParser<Record>::Finish(std::vector<Record>* records) {
  if (std::holds_alternative<Unplanned>(plan_)) {
    Planned(FromParser(RowParser<Record>::Plan({})), records);  // a table without headers
  }
}

template <typename Record>
typename ChunkParser<Record>::Plan ChunkParser<Record>::FromParser(
    std::optional<RowParser<Record>> parser) {
  if (!parser) return NoRecords{};
  return std::move(*parser);
}

template <typename Record>
void ChunkParser<Record>::Parse(const Plan& plan, std::span<const DataValueList> rows,
                                std::vector<Record>* records) {
  if (const RowParser<Record>* parser = std::get_if<RowParser<Record>>(&plan)) {
    parser->Parse(rows, records);
  }
}

template <typename Record>
void ChunkParser<Record>::Planned(Plan plan, std::vector<Record>* records) {
  plan_ = std::move(plan);
  Parse(plan_, waiting_, records);
  std::vector<DataValueList>().swap(waiting_);
}

template <typename Record>
void ChunkParser<Record>::Wait(std::span<DataValueList> rows) {
  waiting_.insert(waiting_.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
}

#define KX_INSTANTIATE_(Record, name) template class ChunkParser<types::Record>;
KX_RECORD_TYPES(KX_INSTANTIATE_)
#undef KX_INSTANTIATE_

}  // namespace kestrix::decode
