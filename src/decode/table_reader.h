// Copyright (c) Kestrix developers.
//
// The reader of plain table bytes (a serialized DataTable) that decode_table_bytes and
// TableSlices share: it fills a DataTable with the headers and rows it reads, to the end or a
// slice of rows at a time. Its rows take their cells from the calling thread's cell blocks
// (decode/cell_block.h). Only the decode layer's own files include it.

#ifndef KESTRIX_DECODE_TABLE_READER_H_
#define KESTRIX_DECODE_TABLE_READER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/message_fields.h"
#include "decode/table.h"
#include "decode/utf8.h"
#include "decode/wire_reader.h"

namespace kestrix::decode::internal {

using wire::VarintBefore;

// Counts the length-delimited fields with the one-byte key `key` at *pos, moving *pos past
// them; stops at any other byte. Only a hint for reserving vectors (the headers, the first row's
// cells): malformed bytes just end the count, and the count never exceeds half the bytes scanned.
inline size_t CountRun(const uint8_t** pos, const uint8_t* limit, uint8_t key) {
  const uint8_t* p = *pos;
  size_t count = 0;
  uint64_t size;
  while (p < limit && *p == key) {
    const uint8_t* payload = VarintBefore(p + 1, limit, &size);
    if (payload == nullptr || size > static_cast<uint64_t>(limit - payload)) break;
    p = payload + size;
    ++count;
  }
  *pos = p;
  return count;
}

// Nearly every cell is a Number or a Price written in its plain form: one member, one-byte
// lengths, nothing unknown. This reads such a cell at p, which must end by `limit`, and appends
// it; for any other form it returns nullptr without side effects, and the general path (with its
// error reporting) reads the cell instead. At these fixed nesting levels no recursion limit
// applies.
inline const uint8_t* AppendPlainCell(const uint8_t* p, const uint8_t* limit, Cells* cells) {
  if (limit - p < 3 || p[0] != kDataValueListValues.key() || p[1] == 0 || p[1] >= 0x80) {
    return nullptr;
  }
  const uint8_t* const cell = p + 2;
  const uint8_t* const cell_end = cell + p[1];
  if (cell_end > limit) return nullptr;
  uint64_t v;
  if (cell[0] == kDataValueNumber.key()) {
    if (VarintBefore(cell + 1, cell_end, &v) != cell_end) return nullptr;
    cells->emplace_back(static_cast<int64_t>(v));
    return cell_end;
  }
  if (cell[0] == kDataValuePrice.key() && cell_end - cell >= 2 && cell + 2 + cell[1] == cell_end) {
    Price price;
    for (const uint8_t* q = cell + 2; q < cell_end;) {
      const uint8_t key = *q;
      if (key != kPriceValue.key() && key != kPriceType.key()) return nullptr;
      q = VarintBefore(q + 1, cell_end, &v);
      if (q == nullptr) return nullptr;
      (key == kPriceValue.key() ? price.value : price.type) = static_cast<int32_t>(v);
    }
    cells->emplace_back(price);
    return cell_end;
  }
  return nullptr;
}

class TableReader {
 public:
  explicit TableReader(std::string_view bytes) : r_(bytes) {}

  // Headers come first, then the rows: reserves for the run of headers at the start.
  void ReserveHeaders(DataTable* table) const {
    const uint8_t* scan = r_.pos();
    table->headers.reserve(CountRun(&scan, r_.end(), kDataTableHeaders.key()));
  }

  // Reads on until `table` holds `slice_rows` rows or the bytes end; with `slice_rows` 0, to the
  // end, reserving for the rows once the first is read.
  bool Decode(DataTable* table, size_t slice_rows = 0) {
    const int depth = wire::kRecursionLimit;
    while (r_.pos() < r_.end()) {
      const uint8_t* const field_start = r_.pos();
      uint64_t key;
      if (!r_.ReadVarint(&key)) return false;
      switch (key) {
        case kDataTableHeaders.key():
          if (!DecodeHeader(&table->headers)) return AddPath(kDataTableHeaders);
          break;
        case kDataTableRows.key():
          if (!DecodeRow(&table->data_table.emplace_back(), depth)) return AddPath(kDataTableRows);
          if (table->data_table.size() == slice_rows) return true;
          if (slice_rows == 0 && table->data_table.size() == 1) {
            ReserveRows(r_.pos() - field_start, table);
          }
          break;
        default:
          if (!r_.OtherField(key, kDataTableName, kDataTableFields, depth)) return false;
      }
    }
    return true;
  }

  std::string FailureText() const { return r_.FailureText(); }

 private:
  // Rows of a table are much alike, so the first one's size tells about how many follow; a little
  // extra spares most tables a final doubling of the row vector. Counting them instead would
  // cost a pass over the input. The bytes left may be anything (a huge unknown field after one
  // tiny row), so the estimate is capped.
  void ReserveRows(ptrdiff_t first_row_bytes, DataTable* table) {
    const size_t estimate = static_cast<size_t>(r_.end() - r_.pos()) / first_row_bytes;
    table->data_table.reserve(std::min(1 + estimate + estimate / 8, kMaxReservedRows));
  }

  // Adds the field's "Message.field" to the failure's path; returns false.
  bool AddPath(const MessageField& field) { return internal::AddPath(r_, field); }

  bool ReadText(std::string_view* text) {
    if (!r_.ReadBytes(text)) return false;
    return is_utf8(text->data(), text->size()) || r_.FailUtf8();
  }

  bool DecodeHeader(std::vector<std::string>* headers) {
    std::string_view text;
    if (!ReadText(&text)) return false;
    headers->emplace_back(text);
    return true;
  }

  bool DecodeRow(DataValueList* row, int depth) {
    const uint8_t* limit;
    if (!r_.EnterMessage(depth, &limit)) return false;
    // Rows of a table nearly always have as many cells as the row before: one allocation per
    // row, and no scan ahead but for the first.
    if (cells_hint_ == 0) {
      const uint8_t* scan = r_.pos();
      cells_hint_ = CountRun(&scan, limit, kDataValueListValues.key());
    }
    Cells& cells = row->values;
    cells.reserve(cells_hint_);
    const int inner = depth - 1;
    const uint8_t* p = r_.pos();
    while (p < limit) {
      if (const uint8_t* next = AppendPlainCell(p, limit, &cells)) {
        p = next;
        continue;
      }
      r_.Seek(p);
      uint64_t key;
      if (!r_.ReadVarint(&key)) return false;
      if (key == kDataValueListValues.key()) {
        if (!DecodeCell(&cells.emplace_back(), inner)) return AddPath(kDataValueListValues);
      } else if (!r_.OtherField(key, kDataValueListName, kDataValueListFields, inner)) {
        return false;
      }
      p = r_.pos();
    }
    r_.Seek(p);
    cells_hint_ = cells.size();
    return r_.LeaveMessage(limit);
  }

  // A member that follows a different member replaces it, starting from its own defaults; a
  // repeated message member merges into the one already read; a repeated scalar member keeps its
  // last value.
  bool DecodeCell(DataValue* cell, int depth) {
    const uint8_t* limit;
    if (!r_.EnterMessage(depth, &limit)) return false;
    const int inner = depth - 1;
    while (r_.pos() < limit) {
      uint64_t key;
      if (!r_.ReadVarint(&key)) return false;
      switch (key) {
        case kDataValueText.key(): {
          std::string_view text;
          if (!ReadText(&text)) return AddPath(kDataValueText);
          cell->set_text(text);
          break;
        }
        case kDataValueNumber.key(): {
          uint64_t number;
          if (!r_.ReadVarint(&number)) return AddPath(kDataValueNumber);
          cell->set_number(static_cast<int64_t>(number));
          break;
        }
        case kDataValuePrice.key(): {
          Price price = cell->type() == DataType::kPrice ? cell->price() : Price{};
          if (!DecodePrice(&price, inner)) return AddPath(kDataValuePrice);
          cell->set_price(price);
          break;
        }
        case kDataValueTimestamp.key(): {
          ZonedDateTime timestamp =
              cell->type() == DataType::kTimestamp ? cell->timestamp() : ZonedDateTime{};
          if (!DecodeTimestamp(&timestamp, inner)) return AddPath(kDataValueTimestamp);
          cell->set_timestamp(timestamp);
          break;
        }
        case kDataValueNullValue.key(): {
          uint64_t null_value;
          if (!r_.ReadVarint(&null_value)) return AddPath(kDataValueNullValue);
          cell->set_null_value(static_cast<int32_t>(null_value));
          break;
        }
        default:
          if (!r_.OtherField(key, kDataValueName, kDataValueFields, inner)) return false;
      }
    }
    return r_.LeaveMessage(limit);
  }

  // 32-bit fields keep the low 32 bits of the varint, as the wire format prescribes.
  bool DecodePrice(Price* price, int depth) {
    return wire::ReadTwoVarintMessage(
        r_, kPriceName, kPriceFields, depth,
        [price](uint64_t v) { price->value = static_cast<int32_t>(v); },
        [price](uint64_t v) { price->type = static_cast<int32_t>(v); });
  }

  bool DecodeTimestamp(ZonedDateTime* timestamp, int depth) {
    return wire::ReadTwoVarintMessage(
        r_, kZonedDateTimeName, kZonedDateTimeFields, depth,
        [timestamp](uint64_t v) { timestamp->epoch_ms = v; },
        [timestamp](uint64_t v) { timestamp->zone = static_cast<int32_t>(v); });
  }

  wire::Reader r_;
  size_t cells_hint_ = 0;
};

}  // namespace kestrix::decode::internal

#endif  // KESTRIX_DECODE_TABLE_READER_H_
