// Copyright (c) Kestrix developers.

#include "decode/cells.h"

#include <algorithm>

namespace kestrix::decode {

// The comparison is string_view equality, so case and trailing spaces count, and std::find stops
// at the first match, so of duplicate headers the earliest index wins.
std::optional<size_t> find_header(std::span<const std::string_view> headers,
                                  std::string_view name) {
  const auto it = std::find(headers.begin(), headers.end(), name);
  if (it != headers.end()) return static_cast<size_t>(it - headers.begin());
  // Only a miss logs; a found header returns silently.
  warn_header_not_found(name);
  return std::nullopt;
}

void warn_header_not_found(std::string_view name) {
  KX_LOG(kWarn, log::target::kDecode, "expected column header not found in DataTable",
         {{"header", name}});
}

namespace internal {

void trace_cell_mismatch(std::string_view message, size_t column, const DataValue& cell) {
  log::emit(log::Level::kTrace, log::target::kDecode, message,
            {{"column", column}, {"data_type", debug_string(cell)}});
}

}  // namespace internal

std::vector<std::optional<std::string>> extract_text_column(const DataTable& table,
                                                            std::string_view name) {
  std::vector<std::optional<std::string>> column;
  // The search uses std::find directly rather than find_header, so a missing column returns an
  // empty vector with no warn event, not one entry per row.
  const auto it = std::find(table.headers.begin(), table.headers.end(), name);
  if (it == table.headers.end()) return column;
  const size_t index = static_cast<size_t>(it - table.headers.begin());
  column.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    // cell_at gives nullptr for a row shorter than the column; such rows, like non-Text cells, get
    // an empty optional, so each row always adds exactly one entry.
    const DataValue* cell = internal::cell_at(row, index);
    if (cell != nullptr && cell->type() == DataType::kText) {
      column.emplace_back(cell->text());
    } else {
      column.emplace_back();
    }
  }
  return column;
}

}  // namespace kestrix::decode
