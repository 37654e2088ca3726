// Copyright (c) Kestrix developers.
//
// The decoded form of a response table: column names and rows of typed cells. A table owns its
// headers and rows, a row owns its cells and a text cell owns its bytes. Cells are 16 bytes and
// move by copying those bytes, so merging the rows of many chunks never touches the cell text.

#ifndef KESTRIX_DECODE_TABLE_H_
#define KESTRIX_DECODE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::decode {

// A raw price cell: value with its price_type code (see types/price.h).
struct Price {
  int32_t value = 0;
  int32_t type = 0;
  friend bool operator==(const Price&, const Price&) = default;
};

// Timezone enum numbers; a cell keeps any number it receives.
inline constexpr int32_t kTimezoneNewYork = 0;
inline constexpr int32_t kTimezoneUtc = 1;

struct ZonedDateTime {
  uint64_t epoch_ms = 0;
  int32_t zone = 0;
  friend bool operator==(const ZonedDateTime&, const ZonedDateTime&) = default;
};

// The member a cell holds; kAbsent is a cell with none (distinct from a NullValue cell).
enum class DataType : uint8_t { kAbsent, kText, kNumber, kPrice, kTimestamp, kNullValue };

// One cell. Setting a member replaces whatever the cell held before.
class DataValue {
 public:
  DataValue() noexcept = default;
  // A Number cell and a Price cell, built in place (emplace_back) by the decoder.
  explicit DataValue(int64_t number) noexcept
      : payload_{.number = number}, type_(DataType::kNumber) {}
  explicit DataValue(Price price) noexcept : payload_{.price = price}, type_(DataType::kPrice) {}
  static DataValue OfText(std::string_view text) {
    DataValue v;
    v.set_text(text);
    return v;
  }
  static DataValue OfNumber(int64_t number) { return DataValue(number); }
  static DataValue OfPrice(Price price) { return DataValue(price); }
  static DataValue OfTimestamp(ZonedDateTime timestamp) {
    DataValue v;
    v.set_timestamp(timestamp);
    return v;
  }
  static DataValue OfNullValue(int32_t null_value) {
    DataValue v;
    v.set_null_value(null_value);
    return v;
  }

  DataValue(const DataValue& other);
  DataValue& operator=(const DataValue& other);
  DataValue(DataValue&& other) noexcept : DataValue() { Steal(other); }
  DataValue& operator=(DataValue&& other) noexcept {
    if (this != &other) {
      clear();
      Steal(other);
    }
    return *this;
  }
  ~DataValue() { clear(); }

  DataType type() const { return type_; }
  bool is_absent() const { return type_ == DataType::kAbsent; }

  // Each accessor requires the matching type().
  std::string_view text() const {
    size_t size;
    std::memcpy(&size, payload_.text, sizeof size);
    return {payload_.text + sizeof size, size};
  }
  int64_t number() const { return payload_.number; }
  Price price() const { return payload_.price; }
  ZonedDateTime timestamp() const { return {payload_.epoch_ms, zone_}; }
  int32_t null_value() const { return payload_.null_value; }

  void set_text(std::string_view text);
  void set_number(int64_t number) {
    clear();
    payload_.number = number;
    type_ = DataType::kNumber;
  }
  void set_price(Price price) {
    clear();
    payload_.price = price;
    type_ = DataType::kPrice;
  }
  void set_timestamp(ZonedDateTime timestamp) {
    clear();
    payload_.epoch_ms = timestamp.epoch_ms;
    zone_ = timestamp.zone;
    type_ = DataType::kTimestamp;
  }
  void set_null_value(int32_t null_value) {
    clear();
    payload_.null_value = null_value;
    type_ = DataType::kNullValue;
  }
  // Makes the cell absent.
  void clear() {
    if (type_ == DataType::kText) FreeText();
    type_ = DataType::kAbsent;
  }

  friend bool operator==(const DataValue& a, const DataValue& b);

 private:
  void Steal(DataValue& other) {
    payload_ = other.payload_;
    zone_ = other.zone_;
    type_ = other.type_;
    other.type_ = DataType::kAbsent;
  }
  void FreeText();

  // A text lives in one heap block: its size (a size_t) followed by its bytes.
  union Payload {
    int64_t number;
    uint64_t epoch_ms;
    Price price;
    int32_t null_value;
    char* text;
  };
  Payload payload_{.number = 0};
  int32_t zone_ = 0;
  DataType type_ = DataType::kAbsent;
};

static_assert(sizeof(DataValue) == 16, "cells stay compact: millions of them per table");

// The debug form used in log event fields: `Number(7)`, `Text("abc")`,
// `Price(Price { value: 5, type: 8 })`, `Timestamp(ZonedDateTime { epoch_ms: 1, zone: Utc })`,
// `NullValue(NullValue)`; `None` for an absent cell.
std::string debug_string(const DataValue& cell);

// The allocator of a row's cells. The rows that the table decoder builds take their cells from
// blocks shared by neighbouring rows (cell_block.h), which spares a heap allocation and release
// per row; every other row takes them from the heap. Either way the storage remembers where it
// came from, so any row can be released anywhere.
class CellAllocator {
 public:
  using value_type = DataValue;
  template <typename U>
  struct rebind {
    using other = CellAllocator;
  };

  CellAllocator() noexcept = default;

  DataValue* allocate(size_t n);
  void deallocate(DataValue* cells, size_t n) noexcept;

  friend bool operator==(CellAllocator, CellAllocator) { return true; }
};

using Cells = std::vector<DataValue, CellAllocator>;

// One row: its cells in column order (possibly fewer or more than there are headers).
struct DataValueList {
  Cells values;
  friend bool operator==(const DataValueList&, const DataValueList&) = default;
};

struct DataTable {
  std::vector<std::string> headers;
  std::vector<DataValueList> data_table;
  friend bool operator==(const DataTable&, const DataTable&) = default;
};

// Rows reserved up front at most, whatever the server's bytes suggest: a small answer that
// claims or seems to hold many rows must not reserve gigabytes. A larger table grows as it goes.
inline constexpr size_t kMaxReservedRows = size_t{1} << 20;

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_TABLE_H_
