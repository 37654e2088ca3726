// Copyright (c) Kestrix developers.

#include "decode/parsers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/log_capture.h"

namespace kestrix::decode {
namespace {

using kestrix::testing::CapturedEvent;
using kestrix::testing::LogCapture;

// Builds a Number cell; the int64 may be wider than the int32 field it lands in, which the wrap
// tests rely on.
DataValue Num(int64_t n) { return DataValue::OfNumber(n); }
// Builds a Price cell carrying both the raw value and its price type, the two things a price
// column gives a record.
DataValue Px(int32_t value, int32_t type) { return DataValue::OfPrice({value, type}); }

// Rows may be shorter or longer than `headers`: each Cells list becomes one row as given, which
// the short-row and header-less tests need.
DataTable Table(std::vector<std::string> headers, std::vector<Cells> rows) {
  DataTable table;
  table.headers = std::move(headers);
  for (auto& cells : rows) table.data_table.push_back({std::move(cells)});
  return table;
}

// A table whose column i holds Number(first_value + i) in every one of `rows` rows, except for
// the columns in `prices`, which hold Price(first_value + i, price_type).
DataTable Distinct(const std::vector<std::string>& headers, int rows, int64_t first_value,
                   const std::vector<std::string>& prices = {}, int32_t price_type = 0) {
  // Every row is the same, and each column's value is first_value plus its index, so a field's
  // value tells which column it was read from. For example, headers {"date", "price"} with
  // first_value 1000 and prices {"price"} give Number(1000) and Price(1001, price_type).
  std::vector<Cells> cells(rows);
  for (auto& row : cells) {
    for (size_t i = 0; i < headers.size(); ++i) {
      const int64_t v = first_value + static_cast<int64_t>(i);
      // Price columns are picked by header name, so a name in `prices` that is not a header
      // changes nothing.
      const bool is_price = std::find(prices.begin(), prices.end(), headers[i]) != prices.end();
      row.push_back(is_price ? Px(static_cast<int32_t>(v), price_type) : Num(v));
    }
  }
  return Table(headers, std::move(cells));
}

// The value Distinct() put into `column`.
int64_t ValueOf(const std::vector<std::string>& headers, const std::string& column,
                int64_t first_value) {
  // A column not in `headers` gives first_value + headers.size(), a value Distinct() never writes,
  // so a wrong lookup cannot pass by chance.
  const auto it = std::find(headers.begin(), headers.end(), column);
  return first_value + (it - headers.begin());
}

// A warn event compares as its message plus " " and its header field, e.g. kWarn + " price".
// Events without a header field compare as the bare message.
std::vector<std::string> Messages(const std::vector<CapturedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    out.push_back(e.message + (e.fields.count("header") ? " " + e.fields.at("header") : ""));
  }
  return out;
}

// The message of the warn event for a missing column. Messages() appends the header it names.
const std::string kWarn = "expected column header not found in DataTable";

// Pairs a column name with a pointer to an int32 member, so one loop can check each field against
// ValueOf().
template <typename Tick>
using Fields = std::vector<std::pair<std::string, int32_t Tick::*>>;

// The trade columns in record order, except price and price_type.
template <typename Tick>
Fields<Tick> TradeFields() {
  // A template because TradeTick and TradeQuoteTick share these member names, so both tests reuse
  // the list.
  return {{"ms_of_day", &Tick::ms_of_day},
          {"sequence", &Tick::sequence},
          {"ext_condition1", &Tick::ext_condition1},
          {"ext_condition2", &Tick::ext_condition2},
          {"ext_condition3", &Tick::ext_condition3},
          {"ext_condition4", &Tick::ext_condition4},
          {"condition", &Tick::condition},
          {"size", &Tick::size},
          {"exchange", &Tick::exchange},
          {"condition_flags", &Tick::condition_flags},
          {"price_flags", &Tick::price_flags},
          {"volume_type", &Tick::volume_type},
          {"records_back", &Tick::records_back},
          {"date", &Tick::date}};
}

// The headers are shuffled so that reading by position instead of by name would fail.
TEST(ParseTradeTicks, ReadsEveryColumnByName) {
  // Headers out of record order, with a column nobody reads, and a price_type column whose cells
  // are never read.
  const std::vector<std::string> headers = {
      "date",        "price",          "unused",         "ms_of_day",       "sequence",
      "price_type",  "ext_condition4", "ext_condition3", "ext_condition2",  "ext_condition1",
      "condition",   "size",           "exchange",       "condition_flags", "price_flags",
      "volume_type", "records_back"};
  LogCapture capture;
  // Two rows, and row 1 is checked, so the fields are read from every row and not only the first.
  // price is column 1, so it reads 1000 + 1.
  const auto ticks = parse_trade_ticks(Distinct(headers, 2, 1000, {"price"}, 8));
  ASSERT_EQ(ticks.size(), 2u);
  for (const auto& [column, member] : TradeFields<types::TradeTick>()) {
    EXPECT_EQ(ticks[1].*member, ValueOf(headers, column, 1000)) << column;
  }
  // price_type is 8, from the price cell. The price_type column, at index 5, holds Number(1005)
  // and is not read.
  EXPECT_EQ(ticks[1].price, 1001);
  EXPECT_EQ(ticks[1].price_type, 8);
  // Every column is present, so there is no warn event. The unused column is ignored without an
  // event.
  EXPECT_TRUE(capture.events().empty());
}

// Required columns are checked in order: ms_of_day, then price. Only the first missing one is
// warned about, and none of the optional ones is.
TEST(ParseTradeTicks, StopsAtTheFirstMissingRequiredColumn) {
  const struct {
    std::vector<std::string> headers;
    std::string warned;
  } cases[] = {
      {{"ms_of_day", "sequence", "date"}, "price"},
      {{"price", "sequence", "date"}, "ms_of_day"},
      {{}, "ms_of_day"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // The table has three rows, yet the result is empty: a failed plan gives no records, not
    // zero-filled ones.
    EXPECT_TRUE(parse_trade_ticks(Distinct(c.headers, 3, 1)).empty());
    EXPECT_EQ(Messages(capture.events()), std::vector<std::string>{kWarn + " " + c.warned});
  }
}

// With first_value 10: ms_of_day = 10, price = Price(11, 7), size = 12.
TEST(ParseTradeTicks, MissingOptionalColumnsWarnOncePerParseAndReadZero) {
  LogCapture capture;
  const auto ticks =
      parse_trade_ticks(Distinct({"ms_of_day", "price", "size"}, 3, 10, {"price"}, 7));
  ASSERT_EQ(ticks.size(), 3u);
  // Three rows but a single set of warnings: each missing optional column is reported once per
  // parse, not once per row.
  EXPECT_EQ(ticks[2].price_type, 7);  // from the price cells, without a price_type column
  EXPECT_EQ(ticks[2].size, 12);
  EXPECT_EQ(ticks[2].sequence, 0);
  EXPECT_EQ(ticks[2].date, 0);
  std::vector<std::string> expected;
  // The warnings come in record field order, skipping the three present columns, with price_type
  // named just before date.
  for (const char* name : {"sequence", "ext_condition1", "ext_condition2", "ext_condition3",
                           "ext_condition4", "condition", "exchange", "condition_flags",
                           "price_flags", "volume_type", "records_back", "price_type", "date"}) {
    expected.push_back(kWarn + " " + name);
  }
  EXPECT_EQ(Messages(capture.events()), expected);
}

// Row 0 puts a Number in the price column, and row 1 has only its ms_of_day cell.
TEST(ParseTradeTicks, CellsOfOtherTypesAndShortRows) {
  const DataTable table = Table({"ms_of_day", "price", "size", "date"},
                                {{Num(4294967297), Num(15025), Num(-1), Num(20240102)}, {Num(5)}});
  LogCapture capture;
  const auto ticks = parse_trade_ticks(table);
  ASSERT_EQ(ticks.size(), 2u);
  // 4294967297 is 2^32 + 1; keeping its low 32 bits gives 1. The Number -1 in size stays -1.
  EXPECT_EQ(ticks[0].ms_of_day, 1);  // low 32 bits
  EXPECT_EQ(ticks[0].size, -1);
  // A Number where a Price is expected gives 0 for both price and price_type.
  EXPECT_EQ(ticks[0].price, 0);
  EXPECT_EQ(ticks[0].price_type, 0);
  EXPECT_EQ(ticks[0].date, 20240102);
  // The cells missing from row 1 read as 0, with no event.
  EXPECT_EQ(ticks[1].ms_of_day, 5);
  EXPECT_EQ(ticks[1].price, 0);
  EXPECT_EQ(ticks[1].date, 0);
  // Two trace events for the Number in the price column, none for the short row.
  const auto events = capture.events();
  std::vector<std::string> traces;
  for (const auto& e : events) {
    // Only trace-level events are kept. This drops the warn events for the missing optional
    // columns, such as sequence.
    if (e.level == log::Level::kTrace) traces.push_back(e.message + " @" + e.fields.at("column"));
  }
  EXPECT_EQ(traces,
            (std::vector<std::string>{
                "unexpected cell type in tick row (expected Price), defaulting to 0 @1",
                "unexpected cell type in tick row (expected Price type), defaulting to 0 @1"}));
}

// With first_value 50, bid is Price(53, 9) and ask is Price(57, 9). The price_type column holds
// Number(59), but the record's price_type comes from bid, the first price column.
TEST(ParseQuoteTicks, ReadsEveryColumnAndRequiresBidThenAsk) {
  const std::vector<std::string> headers = {"ms_of_day",     "bid_size",   "bid_exchange", "bid",
                                            "bid_condition", "ask_size",   "ask_exchange", "ask",
                                            "ask_condition", "price_type", "date"};
  const auto ticks = parse_quote_ticks(Distinct(headers, 1, 50, {"bid", "ask"}, 9));
  ASSERT_EQ(ticks.size(), 1u);
  const Fields<types::QuoteTick> fields = {{"ms_of_day", &types::QuoteTick::ms_of_day},
                                           {"bid_size", &types::QuoteTick::bid_size},
                                           {"bid_exchange", &types::QuoteTick::bid_exchange},
                                           {"bid", &types::QuoteTick::bid},
                                           {"bid_condition", &types::QuoteTick::bid_condition},
                                           {"ask_size", &types::QuoteTick::ask_size},
                                           {"ask_exchange", &types::QuoteTick::ask_exchange},
                                           {"ask", &types::QuoteTick::ask},
                                           {"ask_condition", &types::QuoteTick::ask_condition},
                                           {"date", &types::QuoteTick::date}};
  for (const auto& [column, member] : fields) {
    EXPECT_EQ(ticks[0].*member, ValueOf(headers, column, 50)) << column;
  }
  EXPECT_EQ(ticks[0].price_type, 9);

  {
    LogCapture capture;
    // With bid present and ask missing, only ask is warned about.
    EXPECT_TRUE(parse_quote_ticks(Distinct({"ms_of_day", "bid"}, 2, 1, {"bid"})).empty());
    EXPECT_EQ(Messages(capture.events()), std::vector<std::string>{kWarn + " ask"});
  }
  {
    LogCapture capture;
    // With ask missing as well as bid, bid is warned about first, which shows bid is checked
    // before ask.
    EXPECT_TRUE(parse_quote_ticks(Distinct({"ms_of_day", "ask"}, 2, 1, {"ask"})).empty());
    EXPECT_EQ(Messages(capture.events()), std::vector<std::string>{kWarn + " bid"});
  }
}

TEST(ParseTradeQuoteTicks, ReadsEveryColumnByName) {
  // The headers are the 14 trade columns in order, then price (index 14, so 21 with first_value
  // 7), the quote columns, quote_price_type and price_type.
  std::vector<std::string> headers;
  for (const auto& [column, member] : TradeFields<types::TradeQuoteTick>())
    headers.push_back(column);
  for (const char* column :
       {"price", "quote_ms_of_day", "bid_size", "bid_exchange", "bid", "bid_condition", "ask_size",
        "ask_exchange", "ask", "ask_condition", "quote_price_type", "price_type"}) {
    headers.push_back(column);
  }
  LogCapture capture;
  const auto ticks = parse_trade_quote_ticks(Distinct(headers, 1, 7, {"price", "bid", "ask"}, 6));
  ASSERT_EQ(ticks.size(), 1u);
  using T = types::TradeQuoteTick;
  Fields<T> fields = TradeFields<T>();
  // quote_price_type is checked as a plain column value (a Number), unlike price_type, which comes
  // from the price cell's type.
  const Fields<T> quote_fields = {{"price", &T::price},
                                  {"quote_ms_of_day", &T::quote_ms_of_day},
                                  {"bid_size", &T::bid_size},
                                  {"bid_exchange", &T::bid_exchange},
                                  {"bid", &T::bid},
                                  {"bid_condition", &T::bid_condition},
                                  {"ask_size", &T::ask_size},
                                  {"ask_exchange", &T::ask_exchange},
                                  {"ask", &T::ask},
                                  {"ask_condition", &T::ask_condition},
                                  {"quote_price_type", &T::quote_price_type}};
  fields.insert(fields.end(), quote_fields.begin(), quote_fields.end());
  for (const auto& [column, member] : fields) {
    EXPECT_EQ(ticks[0].*member, ValueOf(headers, column, 7)) << column;
  }
  EXPECT_EQ(ticks[0].price_type, 6);
  // Every column the parser looks up is present, so no warn event is expected.
  EXPECT_TRUE(capture.events().empty());
}

// The price cells carry different types (8, 7, 6) and the price_type column holds 4. Only open's
// type, 8, must reach the record.
TEST(ParseOhlcTicks, PriceTypeComesFromOpenAndVolumeWraps) {
  const DataTable table =
      Table({"ms_of_day", "open", "high", "low", "close", "volume", "count", "price_type", "date"},
            {{Num(1), Px(100, 8), Px(110, 8), Px(90, 7), Px(105, 6), Num(10000000000), Num(3),
              Num(4), Num(20240102)}});
  const auto ticks = parse_ohlc_ticks(table);
  ASSERT_EQ(ticks.size(), 1u);
  const types::OhlcTick& t = ticks[0];
  EXPECT_EQ(t.ms_of_day, 1);
  EXPECT_EQ(t.open, 100);
  EXPECT_EQ(t.high, 110);
  EXPECT_EQ(t.low, 90);
  EXPECT_EQ(t.close, 105);
  // 10^10 = 2 * 2^32 + 1410065408, so keeping the low 32 bits leaves 1410065408.
  EXPECT_EQ(t.volume, 1410065408);  // low 32 bits of 10^10
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.price_type, 8);
  EXPECT_EQ(t.date, 20240102);
}

// With first_value 300, open is column 2, holding Price(302, 5). price_type is 5, taken from open.
TEST(ParseEodTicks, ReadsEveryColumnWithValueOrZero) {
  const std::vector<std::string> headers = {
      "ms_of_day", "ms_of_day2",   "open",     "high",          "low", "close",
      "volume",    "count",        "bid_size", "bid_exchange",  "bid", "bid_condition",
      "ask_size",  "ask_exchange", "ask",      "ask_condition", "date"};
  LogCapture capture;
  const auto ticks = parse_eod_ticks(Distinct(headers, 1, 300, {"open", "high", "bid", "ask"}, 5));
  ASSERT_EQ(ticks.size(), 1u);
  using E = types::EodTick;
  const Fields<E> fields = {{"ms_of_day", &E::ms_of_day},
                            {"ms_of_day2", &E::ms_of_day2},
                            {"open", &E::open},
                            {"high", &E::high},
                            {"low", &E::low},
                            {"close", &E::close},
                            {"volume", &E::volume},
                            {"count", &E::count},
                            {"bid_size", &E::bid_size},
                            {"bid_exchange", &E::bid_exchange},
                            {"bid", &E::bid},
                            {"bid_condition", &E::bid_condition},
                            {"ask_size", &E::ask_size},
                            {"ask_exchange", &E::ask_exchange},
                            {"ask", &E::ask},
                            {"ask_condition", &E::ask_condition},
                            {"date", &E::date}};
  for (const auto& [column, member] : fields) {
    EXPECT_EQ(ticks[0].*member, ValueOf(headers, column, 300)) << column;
  }
  EXPECT_EQ(ticks[0].price_type, 5);
  EXPECT_TRUE(capture.events().empty());
}

TEST(ParseEodTicks, NothingIsRequiredAndMissingColumnsAreSilent) {
  LogCapture capture;
  // date is the only column, yet every row still gives a record. The other fields are 0.
  const auto only_date = parse_eod_ticks(Table({"date"}, {{Num(20240102)}, {Num(20240103)}}));
  ASSERT_EQ(only_date.size(), 2u);
  EXPECT_EQ(only_date[1].date, 20240103);
  EXPECT_EQ(only_date[1].open, 0);
  EXPECT_EQ(only_date[1].price_type, 0);
  // With no headers at all, rows of any length, even empty ones, each give a zero-filled record.
  const auto no_headers = parse_eod_ticks(Table({}, {{Num(1)}, {}, {Px(1, 2)}}));
  ASSERT_EQ(no_headers.size(), 3u);
  EXPECT_EQ(no_headers[2].ms_of_day, 0);
  // Neither parse emits an event, because the EOD parser looks its columns up silently.
  EXPECT_TRUE(capture.events().empty());
}

TEST(ParseEodTicks, NumberOpenGivesLowBitsAndZeroPriceType) {
  LogCapture capture;
  // 4294967301 is 2^32 + 5, so open keeps the low bits: 5.
  const auto ticks = parse_eod_ticks(Table({"open"}, {{Num(4294967301)}}));
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].open, 5);
  EXPECT_EQ(ticks[0].price_type, 0);
  // Just one event, for the price type. No missing-column warnings come from the silent EOD
  // lookups.
  EXPECT_EQ(Messages(capture.events()),
            std::vector<std::string>{
                "unexpected cell type in tick row (expected Price type), defaulting to 0"});
}

TEST(ParsePriceTicks, ReadsPriceAndItsType) {
  LogCapture capture;
  // The negative raw price is kept as is, and its type 12 comes from the cell even though there is
  // no price_type column.
  const auto ticks =
      parse_price_ticks(Table({"ms_of_day", "price", "date"}, {{Num(9), Px(-42, 12), Num(3)}}));
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].ms_of_day, 9);
  EXPECT_EQ(ticks[0].price, -42);
  EXPECT_EQ(ticks[0].price_type, 12);
  EXPECT_EQ(ticks[0].date, 3);
  // The missing price_type column still produces its optional-column warning.
  EXPECT_EQ(Messages(capture.events()), std::vector<std::string>{kWarn + " price_type"});
}

TEST(ParseFloatTicks, NumbersConvertUnscaledAndOtherCellsSilentlyGiveZero) {
  LogCapture capture;
  // The Number 25 becomes 25.0 with no scaling. The Price in iv_error becomes 0.0 without a trace
  // event.
  const auto iv = parse_iv_ticks(Table({"ms_of_day", "implied_volatility", "iv_error", "date"},
                                       {{Num(1), Num(25), Px(3, 8), Num(2)}}));
  ASSERT_EQ(iv.size(), 1u);
  EXPECT_EQ(iv[0].implied_volatility, 25.0);
  EXPECT_EQ(iv[0].iv_error, 0.0);
  EXPECT_EQ(iv[0].date, 2);

  const auto rates = parse_interest_rate_ticks(
      Table({"ms_of_day", "rate", "date"}, {{Num(1), Num(-431), Num(20240102)}}));
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0].rate, -431.0);
  EXPECT_EQ(rates[0].date, 20240102);
  EXPECT_TRUE(capture.events().empty());
}

TEST(ParseGreeksTicks, ReadsAllTwentyTwoFloatsByName) {
  using G = types::GreeksTick;
  const std::vector<std::pair<std::string, double G::*>> floats = {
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
      {"vera", &G::vera}};
  std::vector<std::string> headers = {"date"};
  // The headers are date, then the 22 floats in reverse, then ms_of_day. With first_value 1, date
  // reads 1 and ms_of_day reads 1 + 23 = 24.
  for (auto it = floats.rbegin(); it != floats.rend(); ++it) headers.push_back(it->first);
  headers.push_back("ms_of_day");
  LogCapture capture;
  // delta is made a price column, so its Price cells must give 0.0.
  const auto ticks = parse_greeks_ticks(Distinct(headers, 2, 1, {"delta"}));
  EXPECT_TRUE(capture.events().empty());  // a Price in a float column reads 0.0 silently
  ASSERT_EQ(ticks.size(), 2u);
  for (const auto& [column, member] : floats) {
    const double expected = column == "delta" ? 0.0 : ValueOf(headers, column, 1);
    EXPECT_EQ(ticks[1].*member, expected) << column;
  }
  EXPECT_EQ(ticks[1].ms_of_day, ValueOf(headers, "ms_of_day", 1));
  EXPECT_EQ(ticks[1].date, 1);
  // A Number in delta converts directly: 5 gives 5.0.
  const auto five = parse_greeks_ticks(Table({"ms_of_day", "delta"}, {{Num(1), Num(5)}}));
  EXPECT_EQ(five.at(0).delta, 5.0);
}

TEST(ParseMarketValueTicks, KeepsAllSixtyFourBits) {
  const auto ticks = parse_market_value_ticks(Table(
      {"ms_of_day", "market_cap", "shares_outstanding", "enterprise_value", "book_value",
       "free_float", "date"},
      {{Num(1), Num(10000000000), Num(-2), Num(INT64_MAX), Num(INT64_MIN), Px(1, 1), Num(4)}}));
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].market_cap, 10000000000);
  EXPECT_EQ(ticks[0].shares_outstanding, -2);
  EXPECT_EQ(ticks[0].enterprise_value, INT64_MAX);
  EXPECT_EQ(ticks[0].book_value, INT64_MIN);
  EXPECT_EQ(ticks[0].free_float, 0);
  EXPECT_EQ(ticks[0].date, 4);
}

TEST(ParseSmallRecords, OpenInterestAndCalendar) {
  // The columns are out of record order, and each field is still matched by name.
  const auto oi = parse_open_interest_ticks(
      Table({"date", "open_interest", "ms_of_day"}, {{Num(20240102), Num(77), Num(5)}}));
  ASSERT_EQ(oi.size(), 1u);
  EXPECT_EQ(oi[0].ms_of_day, 5);
  EXPECT_EQ(oi[0].open_interest, 77);
  EXPECT_EQ(oi[0].date, 20240102);

  const auto days =
      parse_calendar_days(Table({"status", "close_time", "open_time", "is_open", "date"},
                                {{Num(2), Num(57600000), Num(34200000), Num(1), Num(20240102)}}));
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].date, 20240102);
  EXPECT_EQ(days[0].is_open, 1);
  EXPECT_EQ(days[0].open_time, 34200000);
  EXPECT_EQ(days[0].close_time, 57600000);
  EXPECT_EQ(days[0].status, 2);
}

TEST(ParseOptionContracts, RootIsCopiedTextAndStrikesStayRaw) {
  // A text root is copied, and a Number in root gives "". strike stays the raw 4700000, and
  // strike_price_type is read as its own plain column.
  const auto contracts = parse_option_contracts(
      Table({"root", "expiration", "strike", "right", "strike_price_type"},
            {{DataValue::OfText("SPXW"), Num(20240119), Num(4700000), Num(67), Num(10)},
             {Num(5), Num(1), Num(2), Num(80), Num(3)}}));
  ASSERT_EQ(contracts.size(), 2u);
  EXPECT_EQ(contracts[0].root, "SPXW");
  EXPECT_EQ(contracts[0].expiration, 20240119);
  EXPECT_EQ(contracts[0].strike, 4700000);
  EXPECT_EQ(contracts[0].right, 67);
  EXPECT_EQ(contracts[0].strike_price_type, 10);
  EXPECT_EQ(contracts[1].root, "");
  EXPECT_EQ(contracts[1].right, 80);
}

// Turns an int32 key or a text root into a string, so that every parser's keys fit one Keys type.
std::string KeyText(int32_t value) { return std::to_string(value); }
std::string KeyText(const std::string& text) { return text; }

// The key field of each record of a parse, as text.
using Keys = std::function<std::vector<std::string>(const DataTable&)>;
// Wraps a parser and a key member into a function that returns each record's key as text, in
// record order.
template <typename Parse, typename Member>
Keys KeysOf(Parse parse, Member member) {
  return [=](const DataTable& table) {
    std::vector<std::string> keys;
    for (const auto& record : parse(table)) keys.push_back(KeyText(record.*member));
    return keys;
  };
}

// Every parser but the end-of-day one: nothing without its first required column (one warning
// naming it); with only its required columns, one record per row, in row order.
TEST(Parsers, RequiredColumnsThenOneRecordPerRowInOrder) {
  namespace t = types;
  // `required` is listed in the order the parser checks it, and its first entry is the column the
  // key is read from.
  const struct {
    const char* parser;
    Keys keys;
    std::vector<std::string> required;  // the first one holds the key
  } parsers[] = {
      {"trade", KeysOf(parse_trade_ticks, &t::TradeTick::ms_of_day), {"ms_of_day", "price"}},
      {"quote", KeysOf(parse_quote_ticks, &t::QuoteTick::ms_of_day), {"ms_of_day", "bid", "ask"}},
      {"trade_quote",
       KeysOf(parse_trade_quote_ticks, &t::TradeQuoteTick::ms_of_day),
       {"ms_of_day", "price"}},
      {"ohlc", KeysOf(parse_ohlc_ticks, &t::OhlcTick::ms_of_day), {"ms_of_day", "open"}},
      {"price", KeysOf(parse_price_ticks, &t::PriceTick::ms_of_day), {"ms_of_day", "price"}},
      {"iv", KeysOf(parse_iv_ticks, &t::IvTick::ms_of_day), {"ms_of_day"}},
      {"greeks", KeysOf(parse_greeks_ticks, &t::GreeksTick::ms_of_day), {"ms_of_day"}},
      {"market_value",
       KeysOf(parse_market_value_ticks, &t::MarketValueTick::ms_of_day),
       {"ms_of_day"}},
      {"interest_rate",
       KeysOf(parse_interest_rate_ticks, &t::InterestRateTick::ms_of_day),
       {"ms_of_day"}},
      {"open_interest",
       KeysOf(parse_open_interest_ticks, &t::OpenInterestTick::ms_of_day),
       {"ms_of_day"}},
      {"calendar", KeysOf(parse_calendar_days, &t::CalendarDay::date), {"date"}},
      {"contracts", KeysOf(parse_option_contracts, &t::OptionContract::root), {"root"}},
  };
  for (const auto& p : parsers) {
    SCOPED_TRACE(p.parser);
    {
      LogCapture capture;
      // A table with only an unrelated column gives no records. Only the missing-column warnings
      // are compared: exactly one, naming required[0].
      EXPECT_TRUE(p.keys(Table({"unrelated"}, {{Num(1)}, {Num(2)}})).empty());
      EXPECT_EQ(Messages(capture.with_message(kWarn)),
                std::vector<std::string>{kWarn + " " + p.required[0]});
    }
    std::vector<std::string> headers = {"unrelated"};
    headers.insert(headers.end(), p.required.begin(), p.required.end());
    std::vector<Cells> rows;
    for (int r = 0; r < 3; ++r) {
      // Each row starts with Num(-1) under "unrelated". The key column gets Num(r), or Text(r) for
      // root, and each other required column gets Price(r, 1).
      Cells cells = {Num(-1)};
      for (const std::string& column : p.required) {
        if (column == "root") {
          cells.push_back(DataValue::OfText(std::to_string(r)));
        } else {
          cells.push_back(column == p.required[0] ? Num(r) : Px(r, 1));
        }
      }
      rows.push_back(std::move(cells));
    }
    // The keys "0", "1", "2" show one record per row, in row order, using only the required
    // columns.
    EXPECT_EQ(p.keys(Table(headers, std::move(rows))), (std::vector<std::string>{"0", "1", "2"}));
  }
}

}  // namespace
}  // namespace kestrix::decode
