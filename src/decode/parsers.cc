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
  explicit Columns(const DataTable& table) {
    const std::vector<std::string>& headers = table.headers;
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
  std::optional<size_t> Required(std::string_view name) const { return find_header(views_, name); }
  size_t Optional(std::string_view name) const {
    return find_header(views_, name).value_or(kNoColumn);
  }
  // First exact match, no event when absent.
  size_t Silent(std::string_view name) const {
    const auto it = std::find(views_.begin(), views_.end(), name);
    return it == views_.end() ? kNoColumn : static_cast<size_t>(it - views_.begin());
  }

 private:
  std::array<std::string_view, 32> inline_;
  std::vector<std::string_view> heap_;
  std::span<const std::string_view> views_;
};

// Integer fields of 32 bits keep the low 32 bits of a Number cell (two's-complement wrap).
int32_t N(const DataValueList& row, size_t column) {
  return static_cast<int32_t>(row_number(row, column));
}

// The first 14 columns of a trade, shared by trades and trade-quotes.
struct TradeColumns {
  size_t ms_of_day, price, sequence, ext_condition1, ext_condition2, ext_condition3, ext_condition4,
      condition, size, exchange, condition_flags, price_flags, volume_type, records_back;
};

std::optional<TradeColumns> FindTradeColumns(const Columns& columns) {
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return std::nullopt;
  const std::optional<size_t> price = columns.Required("price");
  if (!price) return std::nullopt;
  TradeColumns c;
  c.ms_of_day = *ms_of_day;
  c.price = *price;
  c.sequence = columns.Optional("sequence");
  c.ext_condition1 = columns.Optional("ext_condition1");
  c.ext_condition2 = columns.Optional("ext_condition2");
  c.ext_condition3 = columns.Optional("ext_condition3");
  c.ext_condition4 = columns.Optional("ext_condition4");
  c.condition = columns.Optional("condition");
  c.size = columns.Optional("size");
  c.exchange = columns.Optional("exchange");
  c.condition_flags = columns.Optional("condition_flags");
  c.price_flags = columns.Optional("price_flags");
  c.volume_type = columns.Optional("volume_type");
  c.records_back = columns.Optional("records_back");
  return c;
}

}  // namespace

std::vector<types::TradeTick> parse_trade_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<TradeColumns> found = FindTradeColumns(columns);
  if (!found) return {};
  const TradeColumns c = *found;
  columns.Optional("price_type");  // for its warning only: price_type comes from the price cells
  const size_t date = columns.Optional("date");

  std::vector<types::TradeTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, c.ms_of_day),
        .sequence = N(row, c.sequence),
        .ext_condition1 = N(row, c.ext_condition1),
        .ext_condition2 = N(row, c.ext_condition2),
        .ext_condition3 = N(row, c.ext_condition3),
        .ext_condition4 = N(row, c.ext_condition4),
        .condition = N(row, c.condition),
        .size = N(row, c.size),
        .exchange = N(row, c.exchange),
        .price = row_price_value(row, c.price),
        .condition_flags = N(row, c.condition_flags),
        .price_flags = N(row, c.price_flags),
        .volume_type = N(row, c.volume_type),
        .records_back = N(row, c.records_back),
        .price_type = row_price_type(row, c.price),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::QuoteTick> parse_quote_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  const std::optional<size_t> bid = columns.Required("bid");
  if (!bid) return {};
  const std::optional<size_t> ask = columns.Required("ask");
  if (!ask) return {};
  const size_t bid_size = columns.Optional("bid_size");
  const size_t bid_exchange = columns.Optional("bid_exchange");
  const size_t bid_condition = columns.Optional("bid_condition");
  const size_t ask_size = columns.Optional("ask_size");
  const size_t ask_exchange = columns.Optional("ask_exchange");
  const size_t ask_condition = columns.Optional("ask_condition");
  columns.Optional("price_type");  // for its warning only
  const size_t date = columns.Optional("date");

  std::vector<types::QuoteTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, *ms_of_day),
        .bid_size = N(row, bid_size),
        .bid_exchange = N(row, bid_exchange),
        .bid = row_price_value(row, *bid),
        .bid_condition = N(row, bid_condition),
        .ask_size = N(row, ask_size),
        .ask_exchange = N(row, ask_exchange),
        .ask = row_price_value(row, *ask),
        .ask_condition = N(row, ask_condition),
        .price_type = row_price_type(row, *bid),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::TradeQuoteTick> parse_trade_quote_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<TradeColumns> found = FindTradeColumns(columns);
  if (!found) return {};
  const TradeColumns c = *found;
  const size_t quote_ms_of_day = columns.Optional("quote_ms_of_day");
  const size_t bid_size = columns.Optional("bid_size");
  const size_t bid_exchange = columns.Optional("bid_exchange");
  const size_t bid = columns.Optional("bid");
  const size_t bid_condition = columns.Optional("bid_condition");
  const size_t ask_size = columns.Optional("ask_size");
  const size_t ask_exchange = columns.Optional("ask_exchange");
  const size_t ask = columns.Optional("ask");
  const size_t ask_condition = columns.Optional("ask_condition");
  const size_t quote_price_type = columns.Optional("quote_price_type");
  columns.Optional("price_type");  // for its warning only
  const size_t date = columns.Optional("date");

  std::vector<types::TradeQuoteTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, c.ms_of_day),
        .sequence = N(row, c.sequence),
        .ext_condition1 = N(row, c.ext_condition1),
        .ext_condition2 = N(row, c.ext_condition2),
        .ext_condition3 = N(row, c.ext_condition3),
        .ext_condition4 = N(row, c.ext_condition4),
        .condition = N(row, c.condition),
        .size = N(row, c.size),
        .exchange = N(row, c.exchange),
        .price = row_price_value(row, c.price),
        .condition_flags = N(row, c.condition_flags),
        .price_flags = N(row, c.price_flags),
        .volume_type = N(row, c.volume_type),
        .records_back = N(row, c.records_back),
        .quote_ms_of_day = N(row, quote_ms_of_day),
        .bid_size = N(row, bid_size),
        .bid_exchange = N(row, bid_exchange),
        .bid = row_price_value(row, bid),
        .bid_condition = N(row, bid_condition),
        .ask_size = N(row, ask_size),
        .ask_exchange = N(row, ask_exchange),
        .ask = row_price_value(row, ask),
        .ask_condition = N(row, ask_condition),
        .quote_price_type = N(row, quote_price_type),
        .price_type = row_price_type(row, c.price),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::OhlcTick> parse_ohlc_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  const std::optional<size_t> open = columns.Required("open");
  if (!open) return {};
  const size_t high = columns.Optional("high");
  const size_t low = columns.Optional("low");
  const size_t close = columns.Optional("close");
  const size_t volume = columns.Optional("volume");
  const size_t count = columns.Optional("count");
  columns.Optional("price_type");  // for its warning only
  const size_t date = columns.Optional("date");

  std::vector<types::OhlcTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, *ms_of_day),
        .open = row_price_value(row, *open),
        .high = row_price_value(row, high),
        .low = row_price_value(row, low),
        .close = row_price_value(row, close),
        .volume = N(row, volume),
        .count = N(row, count),
        .price_type = row_price_type(row, *open),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::EodTick> parse_eod_ticks(const DataTable& table) {
  const Columns columns(table);
  const size_t ms_of_day = columns.Silent("ms_of_day");
  const size_t ms_of_day2 = columns.Silent("ms_of_day2");
  const size_t open = columns.Silent("open");
  const size_t high = columns.Silent("high");
  const size_t low = columns.Silent("low");
  const size_t close = columns.Silent("close");
  const size_t volume = columns.Silent("volume");
  const size_t count = columns.Silent("count");
  const size_t bid_size = columns.Silent("bid_size");
  const size_t bid_exchange = columns.Silent("bid_exchange");
  const size_t bid = columns.Silent("bid");
  const size_t bid_condition = columns.Silent("bid_condition");
  const size_t ask_size = columns.Silent("ask_size");
  const size_t ask_exchange = columns.Silent("ask_exchange");
  const size_t ask = columns.Silent("ask");
  const size_t ask_condition = columns.Silent("ask_condition");
  const size_t date = columns.Silent("date");

  std::vector<types::EodTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = row_value_or_zero(row, ms_of_day),
        .ms_of_day2 = row_value_or_zero(row, ms_of_day2),
        .open = row_value_or_zero(row, open),
        .high = row_value_or_zero(row, high),
        .low = row_value_or_zero(row, low),
        .close = row_value_or_zero(row, close),
        .volume = row_value_or_zero(row, volume),
        .count = row_value_or_zero(row, count),
        .bid_size = row_value_or_zero(row, bid_size),
        .bid_exchange = row_value_or_zero(row, bid_exchange),
        .bid = row_value_or_zero(row, bid),
        .bid_condition = row_value_or_zero(row, bid_condition),
        .ask_size = row_value_or_zero(row, ask_size),
        .ask_exchange = row_value_or_zero(row, ask_exchange),
        .ask = row_value_or_zero(row, ask),
        .ask_condition = row_value_or_zero(row, ask_condition),
        .price_type = row_price_type(row, open),
        .date = row_value_or_zero(row, date),
    });
  }
  return ticks;
}

std::vector<types::PriceTick> parse_price_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  const std::optional<size_t> price = columns.Required("price");
  if (!price) return {};
  columns.Optional("price_type");  // for its warning only
  const size_t date = columns.Optional("date");

  std::vector<types::PriceTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, *ms_of_day),
        .price = row_price_value(row, *price),
        .price_type = row_price_type(row, *price),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::IvTick> parse_iv_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  const size_t implied_volatility = columns.Optional("implied_volatility");
  const size_t iv_error = columns.Optional("iv_error");
  const size_t date = columns.Optional("date");

  std::vector<types::IvTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, *ms_of_day),
        .implied_volatility = row_float_or_zero(row, implied_volatility),
        .iv_error = row_float_or_zero(row, iv_error),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::GreeksTick> parse_greeks_ticks(const DataTable& table) {
  using G = types::GreeksTick;
  static constexpr std::array<std::pair<std::string_view, double G::*>, 22> kFloatColumns = {{
      {"implied_volatility", &G::implied_volatility},
      {"delta", &G::delta},
      {"gamma", &G::gamma},
      {"theta", &G::theta},
      {"vega", &G::vega},
      {"rho", &G::rho},
      {"iv_error", &G::iv_error},
      {"vanna", &G::vanna},
      {"charm", &G::charm},
      {"vomma", &G::vomma},
      {"veta", &G::veta},
      {"speed", &G::speed},
      {"zomma", &G::zomma},
      {"color", &G::color},
      {"ultima", &G::ultima},
      {"d1", &G::d1},
      {"d2", &G::d2},
      {"dual_delta", &G::dual_delta},
      {"dual_gamma", &G::dual_gamma},
      {"epsilon", &G::epsilon},
      {"lambda", &G::lambda},
      {"vera", &G::vera},
  }};
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  std::array<size_t, kFloatColumns.size()> float_columns;
  for (size_t i = 0; i < kFloatColumns.size(); ++i) {
    float_columns[i] = columns.Optional(kFloatColumns[i].first);
  }
  const size_t date = columns.Optional("date");

  std::vector<G> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    G& tick = ticks.emplace_back();
    tick.ms_of_day = N(row, *ms_of_day);
    for (size_t i = 0; i < kFloatColumns.size(); ++i) {
      tick.*kFloatColumns[i].second = row_float_or_zero(row, float_columns[i]);
    }
    tick.date = N(row, date);
  }
  return ticks;
}

std::vector<types::MarketValueTick> parse_market_value_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  const size_t market_cap = columns.Optional("market_cap");
  const size_t shares_outstanding = columns.Optional("shares_outstanding");
  const size_t enterprise_value = columns.Optional("enterprise_value");
  const size_t book_value = columns.Optional("book_value");
  const size_t free_float = columns.Optional("free_float");
  const size_t date = columns.Optional("date");

  std::vector<types::MarketValueTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, *ms_of_day),
        .market_cap = row_number_or_zero(row, market_cap),
        .shares_outstanding = row_number_or_zero(row, shares_outstanding),
        .enterprise_value = row_number_or_zero(row, enterprise_value),
        .book_value = row_number_or_zero(row, book_value),
        .free_float = row_number_or_zero(row, free_float),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::InterestRateTick> parse_interest_rate_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  const size_t rate = columns.Optional("rate");
  const size_t date = columns.Optional("date");

  std::vector<types::InterestRateTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, *ms_of_day),
        .rate = row_float_or_zero(row, rate),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::OpenInterestTick> parse_open_interest_ticks(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> ms_of_day = columns.Required("ms_of_day");
  if (!ms_of_day) return {};
  const size_t open_interest = columns.Optional("open_interest");
  const size_t date = columns.Optional("date");

  std::vector<types::OpenInterestTick> ticks;
  ticks.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    ticks.push_back({
        .ms_of_day = N(row, *ms_of_day),
        .open_interest = N(row, open_interest),
        .date = N(row, date),
    });
  }
  return ticks;
}

std::vector<types::CalendarDay> parse_calendar_days(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> date = columns.Required("date");
  if (!date) return {};
  const size_t is_open = columns.Optional("is_open");
  const size_t open_time = columns.Optional("open_time");
  const size_t close_time = columns.Optional("close_time");
  const size_t status = columns.Optional("status");

  std::vector<types::CalendarDay> days;
  days.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    days.push_back({
        .date = N(row, *date),
        .is_open = N(row, is_open),
        .open_time = N(row, open_time),
        .close_time = N(row, close_time),
        .status = N(row, status),
    });
  }
  return days;
}

std::vector<types::OptionContract> parse_option_contracts(const DataTable& table) {
  const Columns columns(table);
  const std::optional<size_t> root = columns.Required("root");
  if (!root) return {};
  const size_t expiration = columns.Optional("expiration");
  const size_t strike = columns.Optional("strike");
  const size_t right = columns.Optional("right");
  const size_t strike_price_type = columns.Optional("strike_price_type");

  std::vector<types::OptionContract> contracts;
  contracts.reserve(table.data_table.size());
  for (const DataValueList& row : table.data_table) {
    contracts.push_back({
        .root = row_text_or_empty(row, *root),
        .expiration = N(row, expiration),
        .strike = N(row, strike),
        .right = N(row, right),
        .strike_price_type = N(row, strike_price_type),
    });
  }
  return contracts;
}

}  // namespace kestrix::decode
