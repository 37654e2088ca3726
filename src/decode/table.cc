// Copyright (c) Kestrix developers.

#include "decode/table.h"

#include <cstring>
#include <new>

#include "text/escape.h"

namespace kestrix::decode {

// Starts absent so that operator= has nothing of its own to free, then copies through it; a text
// cell therefore gets its own heap block rather than a second pointer to the source's.
DataValue::DataValue(const DataValue& other) : DataValue() { *this = other; }

DataValue& DataValue::operator=(const DataValue& other) {
  if (this == &other) return *this;
  // A text is duplicated through set_text, so the two cells never free the same block; every other
  // member is plain bytes, copied with the zone and type.
  if (other.type_ == DataType::kText) {
    set_text(other.text());
  } else {
    // Frees this cell's old text, if it held one, before the payload is overwritten.
    clear();
    payload_ = other.payload_;
    zone_ = other.zone_;
    type_ = other.type_;
  }
  return *this;
}

void DataValue::set_text(std::string_view text) {
  // Allocate before releasing the old text: `text` may point into it.
  const size_t size = text.size();
  // One block holds a size_t length and then the bytes, e.g. "abc" with an 8-byte size_t takes 8 +
  // 3 = 11 bytes. An empty text still gets a block, so text() can always read the length.
  char* block = static_cast<char*>(::operator new(sizeof size + size));
  std::memcpy(block, &size, sizeof size);
  // An empty view's data() may be null, and memcpy from null is undefined even for zero bytes.
  if (size != 0) std::memcpy(block + sizeof size, text.data(), size);
  clear();
  payload_.text = block;
  type_ = DataType::kText;
}

// Releases with the operator delete that matches set_text's operator new; clear calls it only
// while the type is text.
void DataValue::FreeText() { ::operator delete(payload_.text); }

bool operator==(const DataValue& a, const DataValue& b) {
  // Differing types never compare equal, so an absent cell differs from a NullValue 0 cell.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case DataType::kAbsent: return true;
    // Texts compare by their bytes, not by block address.
    case DataType::kText: return a.text() == b.text();
    case DataType::kNumber: return a.number() == b.number();
    case DataType::kPrice: return a.price() == b.price();
    case DataType::kTimestamp: return a.timestamp() == b.timestamp();
    case DataType::kNullValue: return a.null_value() == b.null_value();
  }
  return false;
}

namespace {

// A zone number with no name, such as 7, prints as its digits: "7".
std::string ZoneName(int32_t zone) {
  if (zone == kTimezoneNewYork) return "NewYork";
  if (zone == kTimezoneUtc) return "Utc";
  return std::to_string(zone);
}

}  // namespace

std::string debug_string(const DataValue& cell) {
  switch (cell.type()) {
    case DataType::kAbsent: return "None";
    case DataType::kText: return "Text(" + text::debug_quote(cell.text()) + ")";
    case DataType::kNumber: return "Number(" + std::to_string(cell.number()) + ")";
    case DataType::kPrice: {
      const Price p = cell.price();
      return "Price(Price { value: " + std::to_string(p.value) +
             ", type: " + std::to_string(p.type) + " })";
    }
    case DataType::kTimestamp: {
      const ZonedDateTime t = cell.timestamp();
      return "Timestamp(ZonedDateTime { epoch_ms: " + std::to_string(t.epoch_ms) +
             ", zone: " + ZoneName(t.zone) + " })";
    }
    case DataType::kNullValue:
      // A NullValue of 0 prints as NullValue(NullValue); any other number, such as 3, prints as
      // NullValue(3).
      return cell.null_value() == 0 ? "NullValue(NullValue)"
                                    : "NullValue(" + std::to_string(cell.null_value()) + ")";
  }
  return "None";
}

}  // namespace kestrix::decode
