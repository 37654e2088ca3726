// Copyright (c) Kestrix developers.
//
// One parser per record type: a merged table in, one record per row out, in row order. Parsers
// never fail. A table without a parser's required columns gives an empty vector (with one warn
// event naming the first missing one); a missing optional column gives its warn event once per
// parse and reads as 0; a cell of the wrong type reads as 0. Raw prices stay raw, and a record's
// price_type comes from the cells of its first price column.
//
// Each parser is a RowParser run over the whole table. A caller that receives its rows in parts
// plans once, from the headers that hold for every part, then parses each part in turn: the
// records, and the events, are those of one parse of the whole table.

#ifndef KESTRIX_DECODE_PARSERS_H_
#define KESTRIX_DECODE_PARSERS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/table.h"
#include "types/tick.h"

namespace kestrix::decode {

// The column lookups of one record type's parser, done once, and the row loop that uses them.
// Defined for every record type of types/tick.h.
template <typename Record>
class RowParser {
 public:
  // Looks every column up in `headers`, with the parser's warn events. No plan when a required
  // column is absent: then the table gives no records at all.
  static std::optional<RowParser> Plan(std::span<const std::string> headers);
  // The same plan, looked up silently: the names that Plan() would warn about are appended to
  // `unfound`, in order, for the caller to report with warn_header_not_found.
  static std::optional<RowParser> Plan(std::span<const std::string> headers,
                                       std::vector<std::string_view>* unfound);

  // Appends one record per row of `rows` to `out`, in row order.
  void Parse(std::span<const DataValueList> rows, std::vector<Record>* out) const;

  // The most columns any parser looks up: one per field of the record with the most.
#define KX_FIELD_COUNT_(Type, ...) types::kFieldCount<types::Type>,
  static constexpr size_t kMaxColumns = std::max({KX_RECORD_TYPES(KX_FIELD_COUNT_)});
#undef KX_FIELD_COUNT_

 private:
  RowParser() = default;

  std::array<size_t, kMaxColumns> columns_{};  // each field's column, in field order
};

// One parser per record type, named after the plural of its list: parse_trade_ticks,
// parse_calendar_days, ... (types/tick.h). parse_eod_ticks looks its columns up silently and
// requires none: one record per row in every case.
#define KX_DECLARE_PARSER_(Record, name, plural) \
  std::vector<types::Record> parse_##plural(const DataTable& table);
KX_RECORD_TYPES(KX_DECLARE_PARSER_)
#undef KX_DECLARE_PARSER_

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_PARSERS_H_
