// Copyright (c) Kestrix developers.

#include "decode/parsers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "decode/cells.h"

namespace kestrix::decode {

namespace {

// The table's headers as views, looked up once per parse. The usual column counts fit inline, so
// a parse allocates nothing but its result.
class Columns {
 public:
  explicit Columns(std::span<const std::string> headers) {
    if (headers.size() <= inline_.size()) {
      std::copy(headers.begin(), headers.end(), inline_.begin());
      views_ = std::span<const std::string_view>(inline_.data(), headers.size());
    } else {
      heap_.assign(headers.begin(), headers.end());
      views_ = heap_;
    }
  }
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

  // With the warn event when absent.
  std::optional<size_t> Find(std::string_view name) const { return find_header(views_, name); }
  // First exact match, no event when absent.
  std::optional<size_t> Silent(std::string_view name) const {
    const auto it = std::find(views_.begin(), views_.end(), name);
    if (it == views_.end()) return std::nullopt;
    return static_cast<size_t>(it - views_.begin());
  }

 private:
  std::array<std::string_view, 32> inline_;
  std::vector<std::string_view> heap_;
  std::span<const std::string_view> views_;
};

using ColumnIndexes = std::array<size_t, RowParser<types::TradeTick>::kMaxColumns>;

// A Number cell's low 32 bits (two's-complement wrap); any other present cell gives 0 with a trace
// event.
int32_t row_int32(const DataValueList& row, size_t column) {
  return static_cast<int32_t>(row_number(row, column));
}

// Whether `field` is one of the member pointers in the tuple `fields`.
constexpr bool Among(auto field, const auto& fields) {
  return std::apply([field](auto... f) { return (types::same_field(field, f) || ...); }, fields);
}

// The place of `field` in Record's field list.
template <typename Record>
constexpr size_t IndexOf(auto field) {
  const std::array same =
      std::apply([field](auto... f) { return std::array{types::same_field(field, f)...}; },
                 types::Fields<Record>::kAll);
  return static_cast<size_t>(std::find(same.begin(), same.end(), true) - same.begin());
}

template <typename Record, size_t I>
using FieldType = std::remove_cvref_t<decltype(std::declval<Record&>().*
                                               std::get<I>(types::Fields<Record>::kAll))>;

// How one record type's parser reads a table. Each field of the record's list (types/tick.h)
// reads the column of its own name, by its type:
//   int32_t      a Number's low 32 bits; another present cell gives 0 with a trace event
//   int64_t      a Number; anything else gives 0
//   double       a Number as the nearest double, unscaled; anything else gives 0.0
//   std::string  a Text's copy; anything else gives the empty string
// Its layout says where that rule does not hold:
//   kRequired    the columns without which the table gives no records; they are looked up first,
//                in this order, and the other columns after them in field order
//   kPrices      int32_t fields read as a Price cell's raw value (0 with a trace event otherwise)
//   kPriceType   {field, price}: `field` is the price type of the cell read for `price`; its own
//                column is looked up only for the warning when it is missing
//   kSilent      columns looked up without events and none required; every int32_t field reads a
//                Number's low 32 bits or a Price's raw value, else 0
template <typename Record>
struct Layout;

template <typename Record>
struct Reads {
  using R = Record;
  static constexpr std::tuple<> kRequired{};
  static constexpr std::tuple<> kPrices{};
  static constexpr std::pair<std::nullptr_t, std::nullptr_t> kPriceType{};
  static constexpr bool kSilent = false;
};

template <>
struct Layout<types::TradeTick> : Reads<types::TradeTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day, &R::price};
  static constexpr std::tuple kPrices{&R::price};
  static constexpr std::pair kPriceType{&R::price_type, &R::price};
};

template <>
struct Layout<types::QuoteTick> : Reads<types::QuoteTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day, &R::bid, &R::ask};
  static constexpr std::tuple kPrices{&R::bid, &R::ask};
  static constexpr std::pair kPriceType{&R::price_type, &R::bid};
};

// quote_price_type is a plain column of its own.
template <>
struct Layout<types::TradeQuoteTick> : Reads<types::TradeQuoteTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day, &R::price};
  static constexpr std::tuple kPrices{&R::price, &R::bid, &R::ask};
  static constexpr std::pair kPriceType{&R::price_type, &R::price};
};

template <>
struct Layout<types::OhlcTick> : Reads<types::OhlcTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day, &R::open};
  static constexpr std::tuple kPrices{&R::open, &R::high, &R::low, &R::close};
  static constexpr std::pair kPriceType{&R::price_type, &R::open};
};

template <>
struct Layout<types::EodTick> : Reads<types::EodTick> {
  static constexpr std::pair kPriceType{&R::price_type, &R::open};
  static constexpr bool kSilent = true;
};

template <>
struct Layout<types::PriceTick> : Reads<types::PriceTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day, &R::price};
  static constexpr std::tuple kPrices{&R::price};
  static constexpr std::pair kPriceType{&R::price_type, &R::price};
};

template <>
struct Layout<types::IvTick> : Reads<types::IvTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day};
};

template <>
struct Layout<types::GreeksTick> : Reads<types::GreeksTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day};
};

template <>
struct Layout<types::MarketValueTick> : Reads<types::MarketValueTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day};
};

template <>
struct Layout<types::InterestRateTick> : Reads<types::InterestRateTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day};
};

template <>
struct Layout<types::OpenInterestTick> : Reads<types::OpenInterestTick> {
  static constexpr std::tuple kRequired{&R::ms_of_day};
};

template <>
struct Layout<types::CalendarDay> : Reads<types::CalendarDay> {
  static constexpr std::tuple kRequired{&R::date};
};

template <>
struct Layout<types::OptionContract> : Reads<types::OptionContract> {
  static constexpr std::tuple kRequired{&R::root};
};

// The field indexes of Record in lookup order: the required ones first.
template <typename Record>
constexpr auto LookupOrder() {
  const auto required = std::apply(
      [](auto... field) { return std::array<size_t, sizeof...(field)>{IndexOf<Record>(field)...}; },
      Layout<Record>::kRequired);
  std::array<size_t, types::kFieldCount<Record>> order{};
  size_t next = 0;
  for (size_t index : required) order[next++] = index;
  for (size_t index = 0; index < order.size(); ++index) {
    if (std::find(required.begin(), required.end(), index) == required.end()) {
      order[next++] = index;
    }
  }
  return order;
}

// Field I of Record from `row`, by the rules of Record's layout; `c` holds the column of each
// field, by field index.
template <typename Record, size_t I>
FieldType<Record, I> ReadField(const DataValueList& row, const ColumnIndexes& c) {
  using L = Layout<Record>;
  using T = FieldType<Record, I>;
  constexpr auto field = std::get<I>(types::Fields<Record>::kAll);
  if constexpr (types::same_field(field, L::kPriceType.first)) {
    return row_price_type(row, c[IndexOf<Record>(L::kPriceType.second)]);
  } else if constexpr (L::kSilent) {
    static_assert(std::is_same_v<T, int32_t>);
    return row_value_or_zero(row, c[I]);
  } else if constexpr (Among(field, L::kPrices)) {
    return row_price_value(row, c[I]);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return row_int32(row, c[I]);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return row_number_or_zero(row, c[I]);
  } else if constexpr (std::is_same_v<T, double>) {
    return row_float_or_zero(row, c[I]);
  } else {
    static_assert(std::is_same_v<T, std::string>);
    return row_text_or_empty(row, c[I]);
  }
}

// One record from `row`, its fields read in list order.
template <typename Record>
Record ReadRow(const DataValueList& row, const ColumnIndexes& c) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return Record{ReadField<Record, I>(row, c)...};
  }
  (std::make_index_sequence<types::kFieldCount<Record>>());
}

template <typename Record>
std::vector<Record> ParseTable(const DataTable& table) {
  std::vector<Record> records;
  const std::optional<RowParser<Record>> parser = RowParser<Record>::Plan(table.headers);
  if (parser) parser->Parse(table.data_table, &records);
  return records;
}

}  // namespace

template <typename Record>
std::optional<RowParser<Record>> RowParser<Record>::Plan(std::span<const std::string> headers) {
  return Plan(headers, nullptr);
}

template <typename Record>
std::optional<RowParser<Record>> RowParser<Record>::Plan(std::span<const std::string> headers,
                                                         std::vector<std::string_view>* unfound) {
  static_assert(types::kFieldCount<Record> <= kMaxColumns);
  static constexpr auto kOrder = LookupOrder<Record>();
  constexpr size_t kRequired = std::tuple_size_v<decltype(Layout<Record>::kRequired)>;
  const Columns columns(headers);
  RowParser parser;
  for (size_t i = 0; i < kOrder.size(); ++i) {
    const std::string_view name = types::Fields<Record>::kNames[kOrder[i]];
    // Lookups stop at the first missing required column, so its warning is the only one.
    std::optional<size_t> at;
    if (Layout<Record>::kSilent) {
      at = columns.Silent(name);
    } else if (unfound != nullptr) {
      at = columns.Silent(name);
      if (!at) unfound->push_back(name);
    } else {
      at = columns.Find(name);
    }
    if (!at && i < kRequired) return std::nullopt;
    parser.columns_[kOrder[i]] = at.value_or(kNoColumn);
  }
  return parser;
}

template <typename Record>
void RowParser<Record>::Parse(std::span<const DataValueList> rows, std::vector<Record>* out) const {
  const ColumnIndexes columns = columns_;  // a local copy the compiler may keep in registers
  const size_t wanted = out->size() + rows.size();
  if (wanted > out->capacity()) out->reserve(std::max(wanted, out->capacity() * 2));
  for (const DataValueList& row : rows) out->push_back(ReadRow<Record>(row, columns));
}

#define KX_DEFINE_PARSER_(Record, name, plural)                       \
  template class RowParser<types::Record>;                            \
  std::vector<types::Record> parse_##plural(const DataTable& table) { \
    return ParseTable<types::Record>(table);                          \
  }
KX_RECORD_TYPES(KX_DEFINE_PARSER_)
#undef KX_DEFINE_PARSER_

}  // namespace kestrix::decode
