// Copyright (c) Kestrix developers.
//
// Reading a decoded table by column name. A column's index is the index of its header; a row's
// cell for that column is its value with the same index. Nothing here fails: a missing column, a
// short row or a cell of another type reads as 0 (or as no value), at most with a log event.
//
// The readers sit on the per-row hot path, so they are inline: one bounds test and one member
// test. A column index of kNoColumn never matches a cell, which is how parsers read a column the
// table lacks.

#ifndef KESTRIX_DECODE_CELLS_H_
#define KESTRIX_DECODE_CELLS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/table.h"
#include "log.h"

namespace kestrix::decode {

inline constexpr size_t kNoColumn = SIZE_MAX;

// Index of the first header equal to `name` byte for byte. When there is none, emits the warn
// event "expected column header not found in DataTable" (field `header`) and returns nullopt.
std::optional<size_t> find_header(std::span<const std::string_view> headers, std::string_view name);

// The warn event of find_header for a missing `name`, for a caller that looked up silently and
// reports later.
void warn_header_not_found(std::string_view name);

namespace internal {

inline constexpr std::string_view kNumberMismatch =
    "unexpected cell type in tick row, defaulting to 0";
inline constexpr std::string_view kPriceValueMismatch =
    "unexpected cell type in tick row (expected Price), defaulting to 0";
inline constexpr std::string_view kPriceTypeMismatch =
    "unexpected cell type in tick row (expected Price type), defaulting to 0";

// The trace event for a present cell of the wrong type (fields `column`, `data_type`).
void trace_cell_mismatch(std::string_view message, size_t column, const DataValue& cell);

// The row's cell at `column`, or nullptr when the row is shorter.
inline const DataValue* cell_at(const DataValueList& row, size_t column) {
  return column < row.values.size() ? &row.values[column] : nullptr;
}

inline void note_mismatch(std::string_view message, size_t column, const DataValue& cell) {
  if (!cell.is_absent() && log::enabled(log::Level::kTrace)) [[unlikely]] {
    trace_cell_mismatch(message, column, cell);
  }
}

}  // namespace internal

// A Number cell's value; any other present cell gives 0 with a trace event.
inline int64_t row_number(const DataValueList& row, size_t column) {
  const DataValue* cell = internal::cell_at(row, column);
  if (cell == nullptr) return 0;
  if (cell->type() == DataType::kNumber) [[likely]] {
    return cell->number();
  }
  internal::note_mismatch(internal::kNumberMismatch, column, *cell);
  return 0;
}

// A Price cell's raw value; any other present cell gives 0 with a trace event.
inline int32_t row_price_value(const DataValueList& row, size_t column) {
  const DataValue* cell = internal::cell_at(row, column);
  if (cell == nullptr) return 0;
  if (cell->type() == DataType::kPrice) [[likely]] {
    return cell->price().value;
  }
  internal::note_mismatch(internal::kPriceValueMismatch, column, *cell);
  return 0;
}

// A Price cell's price_type as received (not clamped); any other present cell gives 0 with a
// trace event.
inline int32_t row_price_type(const DataValueList& row, size_t column) {
  const DataValue* cell = internal::cell_at(row, column);
  if (cell == nullptr) return 0;
  if (cell->type() == DataType::kPrice) [[likely]] {
    return cell->price().type;
  }
  internal::note_mismatch(internal::kPriceTypeMismatch, column, *cell);
  return 0;
}

// A Number cell's value, else 0 silently.
inline int64_t row_number_or_zero(const DataValueList& row, size_t column) {
  const DataValue* cell = internal::cell_at(row, column);
  return cell != nullptr && cell->type() == DataType::kNumber ? cell->number() : 0;
}

// A Number cell's value as the nearest double, unscaled, else 0.0 silently.
inline double row_float_or_zero(const DataValueList& row, size_t column) {
  const DataValue* cell = internal::cell_at(row, column);
  return cell != nullptr && cell->type() == DataType::kNumber ? static_cast<double>(cell->number())
                                                              : 0.0;
}

// A Number cell's low 32 bits or a Price cell's raw value, else 0 silently.
inline int32_t row_value_or_zero(const DataValueList& row, size_t column) {
  const DataValue* cell = internal::cell_at(row, column);
  if (cell == nullptr) return 0;
  if (cell->type() == DataType::kNumber) return static_cast<int32_t>(cell->number());
  if (cell->type() == DataType::kPrice) return cell->price().value;
  return 0;
}

// A copy of a Text cell's text, else an empty string silently.
inline std::string row_text_or_empty(const DataValueList& row, size_t column) {
  const DataValue* cell = internal::cell_at(row, column);
  return cell != nullptr && cell->type() == DataType::kText ? std::string(cell->text())
                                                            : std::string();
}

// The text of column `name` (first header equal byte for byte, found without a log event), one
// entry per row: the text of a Text cell, nullopt for any other cell or a missing one. Empty when
// the table has no such column.
std::vector<std::optional<std::string>> extract_text_column(const DataTable& table,
                                                            std::string_view name);

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_CELLS_H_
