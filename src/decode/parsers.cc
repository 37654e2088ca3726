// Copyright (c) Kestrix developers.

#include "decode/parsers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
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

// Integer fields of 32 bits keep the low 32 bits of a Number cell (two's-complement wrap).
int32_t row_int32(const DataValueList& row, size_t column) {
  return static_cast<int32_t>(row_number(row, column));
}

// What one record type's parser looks up and how it reads a row. kNames lists the columns in
// lookup order, the first kRequired of them required; the Column enumerators index the plan in
// that same order. A column looked up only for its warning is listed but never read. kSilent
// parsers look up without events and require nothing.
template <typename Record>
struct Layout;

template <>
struct Layout<types::TradeTick> {
  enum Column : size_t {
    kMsOfDay,
    kPrice,
    kSequence,
    kExtCondition1,
    kExtCondition2,
    kExtCondition3,
    kExtCondition4,
    kCondition,
    kSize,
    kExchange,
    kConditionFlags,
    kPriceFlags,
    kVolumeType,
    kRecordsBack,
    kPriceType,
    kDate,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> kNames = {
      "ms_of_day",      "price",          "sequence",        "ext_condition1",
      "ext_condition2", "ext_condition3", "ext_condition4",  "condition",
      "size",           "exchange",       "condition_flags", "price_flags",
      "volume_type",    "records_back",   "price_type",      "date"};
  static constexpr size_t kRequired = 2;
  static constexpr bool kSilent = false;

  static types::TradeTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .sequence = row_int32(row, c[kSequence]),
        .ext_condition1 = row_int32(row, c[kExtCondition1]),
        .ext_condition2 = row_int32(row, c[kExtCondition2]),
        .ext_condition3 = row_int32(row, c[kExtCondition3]),
        .ext_condition4 = row_int32(row, c[kExtCondition4]),
        .condition = row_int32(row, c[kCondition]),
        .size = row_int32(row, c[kSize]),
        .exchange = row_int32(row, c[kExchange]),
        .price = row_price_value(row, c[kPrice]),
        .condition_flags = row_int32(row, c[kConditionFlags]),
        .price_flags = row_int32(row, c[kPriceFlags]),
        .volume_type = row_int32(row, c[kVolumeType]),
        .records_back = row_int32(row, c[kRecordsBack]),
        .price_type = row_price_type(row, c[kPrice]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

template <>
struct Layout<types::QuoteTick> {
  enum Column : size_t {
    kMsOfDay,
    kBid,
    kAsk,
    kBidSize,
    kBidExchange,
    kBidCondition,
    kAskSize,
    kAskExchange,
    kAskCondition,
    kPriceType,
    kDate,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> kNames = {
      "ms_of_day", "bid",          "ask",           "bid_size",   "bid_exchange", "bid_condition",
      "ask_size",  "ask_exchange", "ask_condition", "price_type", "date"};
  static constexpr size_t kRequired = 3;
  static constexpr bool kSilent = false;

  static types::QuoteTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .bid_size = row_int32(row, c[kBidSize]),
        .bid_exchange = row_int32(row, c[kBidExchange]),
        .bid = row_price_value(row, c[kBid]),
        .bid_condition = row_int32(row, c[kBidCondition]),
        .ask_size = row_int32(row, c[kAskSize]),
        .ask_exchange = row_int32(row, c[kAskExchange]),
        .ask = row_price_value(row, c[kAsk]),
        .ask_condition = row_int32(row, c[kAskCondition]),
        .price_type = row_price_type(row, c[kBid]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

// The trade columns first, exactly as a trade's, then the quote's.
template <>
struct Layout<types::TradeQuoteTick> {
  enum Column : size_t {
    kMsOfDay,
    kPrice,
    kSequence,
    kExtCondition1,
    kExtCondition2,
    kExtCondition3,
    kExtCondition4,
    kCondition,
    kSize,
    kExchange,
    kConditionFlags,
    kPriceFlags,
    kVolumeType,
    kRecordsBack,
    kQuoteMsOfDay,
    kBidSize,
    kBidExchange,
    kBid,
    kBidCondition,
    kAskSize,
    kAskExchange,
    kAsk,
    kAskCondition,
    kQuotePriceType,
    kPriceType,
    kDate,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> kNames = {"ms_of_day",
                                                                  "price",
                                                                  "sequence",
                                                                  "ext_condition1",
                                                                  "ext_condition2",
                                                                  "ext_condition3",
                                                                  "ext_condition4",
                                                                  "condition",
                                                                  "size",
                                                                  "exchange",
                                                                  "condition_flags",
                                                                  "price_flags",
                                                                  "volume_type",
                                                                  "records_back",
                                                                  "quote_ms_of_day",
                                                                  "bid_size",
                                                                  "bid_exchange",
                                                                  "bid",
                                                                  "bid_condition",
                                                                  "ask_size",
                                                                  "ask_exchange",
                                                                  "ask",
                                                                  "ask_condition",
                                                                  "quote_price_type",
                                                                  "price_type",
                                                                  "date"};
  static constexpr size_t kRequired = 2;
  static constexpr bool kSilent = false;

  static types::TradeQuoteTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .sequence = row_int32(row, c[kSequence]),
        .ext_condition1 = row_int32(row, c[kExtCondition1]),
        .ext_condition2 = row_int32(row, c[kExtCondition2]),
        .ext_condition3 = row_int32(row, c[kExtCondition3]),
        .ext_condition4 = row_int32(row, c[kExtCondition4]),
        .condition = row_int32(row, c[kCondition]),
        .size = row_int32(row, c[kSize]),
        .exchange = row_int32(row, c[kExchange]),
        .price = row_price_value(row, c[kPrice]),
        .condition_flags = row_int32(row, c[kConditionFlags]),
        .price_flags = row_int32(row, c[kPriceFlags]),
        .volume_type = row_int32(row, c[kVolumeType]),
        .records_back = row_int32(row, c[kRecordsBack]),
        .quote_ms_of_day = row_int32(row, c[kQuoteMsOfDay]),
        .bid_size = row_int32(row, c[kBidSize]),
        .bid_exchange = row_int32(row, c[kBidExchange]),
        .bid = row_price_value(row, c[kBid]),
        .bid_condition = row_int32(row, c[kBidCondition]),
        .ask_size = row_int32(row, c[kAskSize]),
        .ask_exchange = row_int32(row, c[kAskExchange]),
        .ask = row_price_value(row, c[kAsk]),
        .ask_condition = row_int32(row, c[kAskCondition]),
        .quote_price_type = row_int32(row, c[kQuotePriceType]),
        .price_type = row_price_type(row, c[kPrice]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

template <>
struct Layout<types::OhlcTick> {
  enum Column : size_t {
    kMsOfDay,
    kOpen,
    kHigh,
    kLow,
    kClose,
    kVolume,
    kCountColumn,
    kPriceType,
    kDate,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> kNames = {
      "ms_of_day", "open", "high", "low", "close", "volume", "count", "price_type", "date"};
  static constexpr size_t kRequired = 2;
  static constexpr bool kSilent = false;

  static types::OhlcTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .open = row_price_value(row, c[kOpen]),
        .high = row_price_value(row, c[kHigh]),
        .low = row_price_value(row, c[kLow]),
        .close = row_price_value(row, c[kClose]),
        .volume = row_int32(row, c[kVolume]),
        .count = row_int32(row, c[kCountColumn]),
        .price_type = row_price_type(row, c[kOpen]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

// Every field but price_type as a Number's low 32 bits or a Price's raw value, silently.
template <>
struct Layout<types::EodTick> {
  enum Column : size_t {
    kMsOfDay,
    kMsOfDay2,
    kOpen,
    kHigh,
    kLow,
    kClose,
    kVolume,
    kCountColumn,
    kBidSize,
    kBidExchange,
    kBid,
    kBidCondition,
    kAskSize,
    kAskExchange,
    kAsk,
    kAskCondition,
    kDate,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> kNames = {
      "ms_of_day", "ms_of_day2",   "open",     "high",          "low", "close",
      "volume",    "count",        "bid_size", "bid_exchange",  "bid", "bid_condition",
      "ask_size",  "ask_exchange", "ask",      "ask_condition", "date"};
  static constexpr size_t kRequired = 0;
  static constexpr bool kSilent = true;

  static types::EodTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_value_or_zero(row, c[kMsOfDay]),
        .ms_of_day2 = row_value_or_zero(row, c[kMsOfDay2]),
        .open = row_value_or_zero(row, c[kOpen]),
        .high = row_value_or_zero(row, c[kHigh]),
        .low = row_value_or_zero(row, c[kLow]),
        .close = row_value_or_zero(row, c[kClose]),
        .volume = row_value_or_zero(row, c[kVolume]),
        .count = row_value_or_zero(row, c[kCountColumn]),
        .bid_size = row_value_or_zero(row, c[kBidSize]),
        .bid_exchange = row_value_or_zero(row, c[kBidExchange]),
        .bid = row_value_or_zero(row, c[kBid]),
        .bid_condition = row_value_or_zero(row, c[kBidCondition]),
        .ask_size = row_value_or_zero(row, c[kAskSize]),
        .ask_exchange = row_value_or_zero(row, c[kAskExchange]),
        .ask = row_value_or_zero(row, c[kAsk]),
        .ask_condition = row_value_or_zero(row, c[kAskCondition]),
        .price_type = row_price_type(row, c[kOpen]),
        .date = row_value_or_zero(row, c[kDate]),
    };
  }
};

template <>
struct Layout<types::PriceTick> {
  enum Column : size_t { kMsOfDay, kPrice, kPriceType, kDate, kCount };
  static constexpr std::array<std::string_view, kCount> kNames = {"ms_of_day", "price",
                                                                  "price_type", "date"};
  static constexpr size_t kRequired = 2;
  static constexpr bool kSilent = false;

  static types::PriceTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .price = row_price_value(row, c[kPrice]),
        .price_type = row_price_type(row, c[kPrice]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

template <>
struct Layout<types::IvTick> {
  enum Column : size_t { kMsOfDay, kImpliedVolatility, kIvError, kDate, kCount };
  static constexpr std::array<std::string_view, kCount> kNames = {"ms_of_day", "implied_volatility",
                                                                  "iv_error", "date"};
  static constexpr size_t kRequired = 1;
  static constexpr bool kSilent = false;

  static types::IvTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .implied_volatility = row_float_or_zero(row, c[kImpliedVolatility]),
        .iv_error = row_float_or_zero(row, c[kIvError]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

// ms_of_day, the 22 float columns in field order, date.
template <>
struct Layout<types::GreeksTick> {
  using G = types::GreeksTick;
  static constexpr std::array<double G::*, 22> kFloatFields = {&G::implied_volatility,
                                                               &G::delta,
                                                               &G::gamma,
                                                               &G::theta,
                                                               &G::vega,
                                                               &G::rho,
                                                               &G::iv_error,
                                                               &G::vanna,
                                                               &G::charm,
                                                               &G::vomma,
                                                               &G::veta,
                                                               &G::speed,
                                                               &G::zomma,
                                                               &G::color,
                                                               &G::ultima,
                                                               &G::d1,
                                                               &G::d2,
                                                               &G::dual_delta,
                                                               &G::dual_gamma,
                                                               &G::epsilon,
                                                               &G::lambda,
                                                               &G::vera};
  enum Column : size_t { kMsOfDay, kFirstFloat, kDate = kFirstFloat + kFloatFields.size(), kCount };
  static constexpr std::array<std::string_view, kCount> kNames = {
      "ms_of_day",  "implied_volatility",
      "delta",      "gamma",
      "theta",      "vega",
      "rho",        "iv_error",
      "vanna",      "charm",
      "vomma",      "veta",
      "speed",      "zomma",
      "color",      "ultima",
      "d1",         "d2",
      "dual_delta", "dual_gamma",
      "epsilon",    "lambda",
      "vera",       "date"};
  static constexpr size_t kRequired = 1;
  static constexpr bool kSilent = false;

  static G Read(const DataValueList& row, const ColumnIndexes& c) {
    G tick{};
    tick.ms_of_day = row_int32(row, c[kMsOfDay]);
    for (size_t i = 0; i < kFloatFields.size(); ++i) {
      tick.*kFloatFields[i] = row_float_or_zero(row, c[kFirstFloat + i]);
    }
    tick.date = row_int32(row, c[kDate]);
    return tick;
  }
};

template <>
struct Layout<types::MarketValueTick> {
  enum Column : size_t {
    kMsOfDay,
    kMarketCap,
    kSharesOutstanding,
    kEnterpriseValue,
    kBookValue,
    kFreeFloat,
    kDate,
    kCount
  };
  static constexpr std::array<std::string_view, kCount> kNames = {
      "ms_of_day",  "market_cap", "shares_outstanding", "enterprise_value", "book_value",
      "free_float", "date"};
  static constexpr size_t kRequired = 1;
  static constexpr bool kSilent = false;

  static types::MarketValueTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .market_cap = row_number_or_zero(row, c[kMarketCap]),
        .shares_outstanding = row_number_or_zero(row, c[kSharesOutstanding]),
        .enterprise_value = row_number_or_zero(row, c[kEnterpriseValue]),
        .book_value = row_number_or_zero(row, c[kBookValue]),
        .free_float = row_number_or_zero(row, c[kFreeFloat]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

template <>
struct Layout<types::InterestRateTick> {
  enum Column : size_t { kMsOfDay, kRate, kDate, kCount };
  static constexpr std::array<std::string_view, kCount> kNames = {"ms_of_day", "rate", "date"};
  static constexpr size_t kRequired = 1;
  static constexpr bool kSilent = false;

  static types::InterestRateTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .rate = row_float_or_zero(row, c[kRate]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

template <>
struct Layout<types::OpenInterestTick> {
  enum Column : size_t { kMsOfDay, kOpenInterest, kDate, kCount };
  static constexpr std::array<std::string_view, kCount> kNames = {"ms_of_day", "open_interest",
                                                                  "date"};
  static constexpr size_t kRequired = 1;
  static constexpr bool kSilent = false;

  static types::OpenInterestTick Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .ms_of_day = row_int32(row, c[kMsOfDay]),
        .open_interest = row_int32(row, c[kOpenInterest]),
        .date = row_int32(row, c[kDate]),
    };
  }
};

template <>
struct Layout<types::CalendarDay> {
  enum Column : size_t { kDate, kIsOpen, kOpenTime, kCloseTime, kStatus, kCount };
  static constexpr std::array<std::string_view, kCount> kNames = {"date", "is_open", "open_time",
                                                                  "close_time", "status"};
  static constexpr size_t kRequired = 1;
  static constexpr bool kSilent = false;

  static types::CalendarDay Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .date = row_int32(row, c[kDate]),
        .is_open = row_int32(row, c[kIsOpen]),
        .open_time = row_int32(row, c[kOpenTime]),
        .close_time = row_int32(row, c[kCloseTime]),
        .status = row_int32(row, c[kStatus]),
    };
  }
};

template <>
struct Layout<types::OptionContract> {
  enum Column : size_t { kRoot, kExpiration, kStrike, kRight, kStrikePriceType, kCount };
  static constexpr std::array<std::string_view, kCount> kNames = {"root", "expiration", "strike",
                                                                  "right", "strike_price_type"};
  static constexpr size_t kRequired = 1;
  static constexpr bool kSilent = false;

  static types::OptionContract Read(const DataValueList& row, const ColumnIndexes& c) {
    return {
        .root = row_text_or_empty(row, c[kRoot]),
        .expiration = row_int32(row, c[kExpiration]),
        .strike = row_int32(row, c[kStrike]),
        .right = row_int32(row, c[kRight]),
        .strike_price_type = row_int32(row, c[kStrikePriceType]),
    };
  }
};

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
  using L = Layout<Record>;
  static_assert(L::kNames.size() <= kMaxColumns);
  const Columns columns(headers);
  RowParser parser;
  for (size_t i = 0; i < L::kNames.size(); ++i) {
    // Lookups stop at the first missing required column, so its warning is the only one.
    std::optional<size_t> at;
    if (L::kSilent) {
      at = columns.Silent(L::kNames[i]);
    } else if (unfound != nullptr) {
      at = columns.Silent(L::kNames[i]);
      if (!at) unfound->push_back(L::kNames[i]);
    } else {
      at = columns.Find(L::kNames[i]);
    }
    if (!at && i < L::kRequired) return std::nullopt;
    parser.columns_[i] = at.value_or(kNoColumn);
  }
  return parser;
}

template <typename Record>
void RowParser<Record>::Parse(std::span<const DataValueList> rows, std::vector<Record>* out) const {
  const ColumnIndexes columns = columns_;  // a local copy the compiler may keep in registers
  const size_t wanted = out->size() + rows.size();
  if (wanted > out->capacity()) out->reserve(std::max(wanted, out->capacity() * 2));
  for (const DataValueList& row : rows) out->push_back(Layout<Record>::Read(row, columns));
}

#define KX_INSTANTIATE_(Record, name) template class RowParser<types::Record>;
KX_RECORD_TYPES(KX_INSTANTIATE_)
#undef KX_INSTANTIATE_

std::vector<types::TradeTick> parse_trade_ticks(const DataTable& table) {
  return ParseTable<types::TradeTick>(table);
}
std::vector<types::QuoteTick> parse_quote_ticks(const DataTable& table) {
  return ParseTable<types::QuoteTick>(table);
}
std::vector<types::TradeQuoteTick> parse_trade_quote_ticks(const DataTable& table) {
  return ParseTable<types::TradeQuoteTick>(table);
}
std::vector<types::OhlcTick> parse_ohlc_ticks(const DataTable& table) {
  return ParseTable<types::OhlcTick>(table);
}
std::vector<types::EodTick> parse_eod_ticks(const DataTable& table) {
  return ParseTable<types::EodTick>(table);
}
std::vector<types::PriceTick> parse_price_ticks(const DataTable& table) {
  return ParseTable<types::PriceTick>(table);
}
std::vector<types::IvTick> parse_iv_ticks(const DataTable& table) {
  return ParseTable<types::IvTick>(table);
}
std::vector<types::GreeksTick> parse_greeks_ticks(const DataTable& table) {
  return ParseTable<types::GreeksTick>(table);
}
std::vector<types::MarketValueTick> parse_market_value_ticks(const DataTable& table) {
  return ParseTable<types::MarketValueTick>(table);
}
std::vector<types::InterestRateTick> parse_interest_rate_ticks(const DataTable& table) {
  return ParseTable<types::InterestRateTick>(table);
}
std::vector<types::OpenInterestTick> parse_open_interest_ticks(const DataTable& table) {
  return ParseTable<types::OpenInterestTick>(table);
}
std::vector<types::CalendarDay> parse_calendar_days(const DataTable& table) {
  return ParseTable<types::CalendarDay>(table);
}
std::vector<types::OptionContract> parse_option_contracts(const DataTable& table) {
  return ParseTable<types::OptionContract>(table);
}

}  // namespace kestrix::decode
