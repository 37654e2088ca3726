// Copyright (c) Kestrix developers.

#include "decode/chunk_parser.h"

#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

#include "decode/cells.h"
#include "decode/data_table.h"
#include "decode/table_slices.h"
#include "log.h"
#include "types/tick.h"

namespace kestrix::decode {

namespace {

// The rows are moved, so their cells are not copied; the source span is left with moved-from rows.
void MoveAppend(std::span<DataValueList> rows, std::vector<DataValueList>* to) {
  to->insert(to->end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace

template <typename Record>
Result<void> ChunkParser<Record>::Add(const ResponseData& chunk, std::vector<Record>* records) {
  // The chunk is decompressed once here; a second Read reuses these same plain bytes.
  Result<std::string_view> bytes = plain_table_bytes(chunk);
  if (!bytes.ok()) return std::move(bytes).error();
  // At the trace level the parse's events must come after the plan's warnings, and only from a
  // chunk that decodes, as in one parse of the merged table.
  const bool hold = log::enabled(log::Level::kTrace);
  // Nothing here touches the parser's state until the chunk has decoded: it may yet fail.
  const size_t before = records->size();
  // Only what this call appended is erased, so records of earlier chunks stay.
  const auto drop_new = [&] { records->erase(records->begin() + before, records->end()); };
  // The last chunk's record count guesses this one's, to avoid regrowing records.
  records->reserve(before + last_records_);
  Pass pass;
  // The pass works on a copy, so plan_ stays as it was if the chunk fails.
  pass.plan = plan_;
  Result<void> read = Read(*bytes, hold, &pass, records);
  // A header came after rows parsed under a plan from fewer headers: this chunk's records,
  // including those of waiting_ rows, are dropped and made again under the plan of all headers.
  // That plan is already set, so the second Read does not plan and cannot ask for a third.
  if (read.ok() && pass.parse_again) {
    drop_new();
    Pass again;
    again.plan = std::move(pass.plan);
    again.unfound = std::move(pass.unfound);
    Parse(again.plan, waiting_, records);
    read = Read(*bytes, hold, &again, records);
    pass = std::move(again);
  }
  if (!read.ok()) {
    drop_new();
    return std::move(read).error();
  }
  // This chunk made the first plan: its column warnings come out only now, after decoding
  // succeeded, and at trace level the waiting rows, which Read held back, are parsed now, before
  // this chunk's own held rows.
  if (std::holds_alternative<Unplanned>(plan_) && !std::holds_alternative<Unplanned>(pass.plan)) {
    for (const std::string_view name : pass.unfound) warn_header_not_found(name);
    if (hold) Parse(pass.plan, waiting_, records);
    plan_ = std::move(pass.plan);
    // Swapping with an empty vector releases the storage, which clear would keep.
    std::vector<DataValueList>().swap(waiting_);
  }
  if (std::holds_alternative<Unplanned>(plan_)) {
    MoveAppend(pass.held, &waiting_);
  } else {
    // At trace level this is the whole chunk; below it, only rows that never got a plan in Read.
    Parse(plan_, pass.held, records);
    last_records_ = records->size() - before;
  }
  return {};
}

template <typename Record>
Result<void> ChunkParser<Record>::Read(std::string_view bytes, bool hold, Pass* pass,
                                       std::vector<Record>* records) const {
  TableSlices slices(bytes, slice_rows_);
  size_t planned_from = 0;  // the headers of a plan made here
  const auto plan_here = [&] {
    // A pass is planned once, and only after the slices have shown headers.
    if (!std::holds_alternative<Unplanned>(pass->plan) || slices.headers().empty()) return;
    pass->plan = FromParser(RowParser<Record>::Plan(slices.headers(), &pass->unfound));
    // The header count at planning lets the end of Read see headers that came later.
    planned_from = slices.headers().size();
    // At trace level all rows stay held, to be parsed in Add after the warnings.
    if (hold) return;
    // Waiting rows go first, then this chunk's held rows, so records keep row order.
    Parse(pass->plan, waiting_, records);
    Parse(pass->plan, pass->held, records);
    pass->held.clear();
  };
  for (;;) {
    Result<std::span<DataValueList>> rows = slices.Next();
    if (!rows.ok()) return std::move(rows).error();
    // An empty span ends the table.
    if (rows->empty()) break;
    plan_here();
    if (hold || std::holds_alternative<Unplanned>(pass->plan)) {
      MoveAppend(*rows, &pass->held);
    } else {
      Parse(pass->plan, *rows, records);
    }
  }
  // Planning again after the loop covers a chunk of headers only, or headers after its last rows.
  plan_here();
  // Only a plan made in this pass is compared: for headers ms_of_day and price, then rows, then
  // size, planned_from is 2 and the final count 3, so the plan is remade from all three.
  if (planned_from != 0 && slices.headers().size() > planned_from) {
    // Headers after rows: the plan is that of all of them, and rows parsed under the one before
    // are parsed again.
    pass->unfound.clear();
    pass->plan = FromParser(RowParser<Record>::Plan(slices.headers(), &pass->unfound));
    // When holding, no row was parsed yet, so the new plan just takes over and nothing is read
    // again.
    pass->parse_again = !hold;
  }
  return {};
}

template <typename Record>
void ChunkParser<Record>::Finish(std::vector<Record>* records) {
  if (std::holds_alternative<Unplanned>(plan_)) {
    // A response without headers is planned from an empty list, which may yield NoRecords; either
    // way waiting_ is then parsed or dropped.
    Planned(FromParser(RowParser<Record>::Plan({})), records);  // a table without headers
  }
}

template <typename Record>
typename ChunkParser<Record>::Plan ChunkParser<Record>::FromParser(
    std::optional<RowParser<Record>> parser) {
  // No parser means a required column is missing, so the plan yields no records.
  if (!parser) return NoRecords{};
  return std::move(*parser);
}

template <typename Record>
void ChunkParser<Record>::Parse(const Plan& plan, std::span<const DataValueList> rows,
                                std::vector<Record>* records) {
  // Under Unplanned or NoRecords the rows give nothing.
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

// The template is defined in this file, so each record type listed by KX_RECORD_TYPES is
// instantiated here.
#define KX_INSTANTIATE_(Record, ...) template class ChunkParser<types::Record>;
KX_RECORD_TYPES(KX_INSTANTIATE_)
#undef KX_INSTANTIATE_

}  // namespace kestrix::decode
