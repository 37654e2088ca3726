// Copyright (c) Kestrix developers.
//
// Every one of the 61 endpoints of DirectClient, called through the client against a fake KORA
// server, with the rows taken from endpoints.def. The expectations do not come from the code under
// test: the arguments of each endpoint, the layout of each query message and the result of each
// endpoint are written out below as the service describes them, and the expected request bytes
// are encoded here by hand from those layouts.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "direct/client.h"
#include "direct/endpoint.h"
#include "direct/endpoint_params.h"
#include "for_each.h"
#include "testing/direct_test_peers.h"
#include "testing/fake_kora.h"
#include "testing/hex.h"
#include "testing/kora_chunks.h"
#include "testing/log_capture.h"
#include "testing/loopback_session.h"
#include "testing/method_word.h"
#include "testing/wire_bytes.h"

namespace kestrix::direct {
namespace {

using testing::Hex;
using testing::MakeTable;
using testing::MethodWord;
using testing::NumberCell;
using testing::PriceCell;
using testing::TextCell;

// The session text the loopback client sends; ExpectedRequest nests it two levels deep in the
// header, as field 1 of field 1.
constexpr const char* kSession = testing::kLoopbackSession;

// --- What the service describes ---------------------------------------------------------------

// The arguments of every endpoint, in order.
struct ArgumentList {
  // Joined by ", " exactly as MatchTheDescribedEndpoints joins an endpoint's params, so the two
  // strings are equal only when names and order agree; empty for endpoints that take no arguments.
  std::string_view params;  // "symbol, start_date, end_date"
  std::vector<std::string_view> endpoints;
};

// The first test rejects a name listed twice and expects 61 names in all.
const ArgumentList kArgumentLists[] = {
    {"",
     {"stock_list_symbols", "option_list_symbols", "index_list_symbols", "calendar_open_today"}},
    {"symbols",
     {"stock_snapshot_ohlc", "stock_snapshot_trade", "stock_snapshot_quote",
      "stock_snapshot_market_value", "index_snapshot_ohlc", "index_snapshot_price",
      "index_snapshot_market_value"}},
    {"symbol", {"option_list_expirations", "index_list_dates"}},
    {"request_type, symbol", {"stock_list_dates"}},
    {"symbol, expiration", {"option_list_strikes"}},
    {"request_type, symbol, date", {"option_list_contracts"}},
    {"request_type, symbol, expiration, strike, right", {"option_list_dates"}},
    {"symbol, start_date, end_date",
     {"stock_history_eod", "index_history_eod", "interest_rate_history_eod"}},
    {"symbol, date", {"stock_history_trade", "stock_history_trade_quote"}},
    {"symbol, date, interval",
     {"stock_history_ohlc", "stock_history_quote", "index_history_price"}},
    {"symbol, start_date, end_date, interval", {"stock_history_ohlc_range", "index_history_ohlc"}},
    {"symbol, start_date, end_date, time_of_day",
     {"stock_at_time_trade", "stock_at_time_quote", "index_at_time_price"}},
    {"symbol, expiration, strike, right",
     {"option_snapshot_ohlc", "option_snapshot_trade", "option_snapshot_quote",
      "option_snapshot_open_interest", "option_snapshot_market_value", "option_snapshot_greeks_all",
      "option_snapshot_greeks_first_order", "option_snapshot_greeks_second_order",
      "option_snapshot_greeks_third_order", "option_snapshot_greeks_implied_volatility"}},
    {"symbol, expiration, strike, right, date",
     {"option_history_trade", "option_history_trade_quote", "option_history_open_interest",
      "option_history_trade_greeks_all", "option_history_trade_greeks_first_order",
      "option_history_trade_greeks_second_order", "option_history_trade_greeks_third_order",
      "option_history_trade_greeks_implied_volatility"}},
    {"symbol, expiration, strike, right, date, interval",
     {"option_history_ohlc", "option_history_quote", "option_history_greeks_all",
      "option_history_greeks_first_order", "option_history_greeks_second_order",
      "option_history_greeks_third_order", "option_history_greeks_implied_volatility"}},
    {"symbol, expiration, strike, right, start_date, end_date",
     {"option_history_eod", "option_history_greeks_eod"}},
    {"symbol, expiration, strike, right, start_date, end_date, time_of_day",
     {"option_at_time_trade", "option_at_time_quote"}},
    {"date", {"calendar_on_date"}},
    {"year", {"calendar_year"}},
};

// The query messages, grouped by layout: "number name type" per field, where type is string
// (written only when not empty), string? (written whenever set), string[] (one entry per
// element), int32?, double?, bool? or ContractSpec.
struct Layout {
  std::vector<std::string_view> messages;
  // Fields separated by "; ", each "number name type", read by ParseLayout; empty for a message
  // with no fields.
  std::string_view fields;
};

// Messages listed together share one layout; the first test counts 60 messages and requires each
// to be the query of some row.
const Layout kLayouts[] = {
    {{"StockHistoryEodRequestQuery", "IndexHistoryEodRequestQuery",
      "InterestRateHistoryEodRequestQuery"},
     "1 symbol string; 2 start_date string; 3 end_date string"},
    {{"StockHistoryOhlcRequestQuery"},
     "1 symbol string; 2 date string?; 3 interval string; 4 spare_4 string?; 5 spare_5 string?; "
     "6 spare_6 string?; 7 start_date string?; 8 end_date string?"},
    {{"StockHistoryQuoteRequestQuery"},
     "1 symbol string; 2 date string?; 3 interval string; 4 spare_4 string?; 5 spare_5 string?; "
     "6 spare_6 string?; 7 spare_7 string?; 8 spare_8 string?"},
    {{"StockHistoryTradeRequestQuery"},
     "1 symbol string; 2 date string?; 3 spare_3 string?; 4 spare_4 string?; 5 spare_5 string?; "
     "6 spare_6 string?; 7 spare_7 string?"},
    {{"StockHistoryTradeQuoteRequestQuery"},
     "1 symbol string; 2 date string?; 3 spare_3 string?; 4 spare_4 string?; 5 spare_5 bool?; "
     "6 spare_6 string?; 7 spare_7 string?; 8 spare_8 string?"},
    {{"StockAtTimeTradeRequestQuery", "StockAtTimeQuoteRequestQuery"},
     "1 symbol string; 2 start_date string; 3 end_date string; 4 time_of_day string; "
     "5 spare_5 string?"},
    {{"StockSnapshotOhlcRequestQuery", "StockSnapshotTradeRequestQuery",
      "StockSnapshotQuoteRequestQuery", "StockSnapshotMarketValueRequestQuery"},
     "1 symbols string[]; 2 spare_2 string?; 3 spare_3 string?"},
    {{"StockListDatesRequestQuery"}, "1 request_type string; 2 symbol string[]"},
    {{"OptionListDatesRequestQuery"},
     "1 request_type string; 2 contract_spec ContractSpec; 3 expiration string"},
    {{"OptionListStrikesRequestQuery"}, "1 symbol string[]; 2 expiration string"},
    {{"OptionListContractsRequestQuery"},
     "1 request_type string; 2 symbol string[]; 3 date string; 4 spare_4 int32?"},
    {{"OptionSnapshotOhlcRequestQuery", "OptionSnapshotQuoteRequestQuery",
      "OptionSnapshotOpenInterestRequestQuery", "OptionSnapshotMarketValueRequestQuery"},
     "1 contract_spec ContractSpec; 2 expiration string; 3 spare_3 int32?; 4 spare_4 int32?; "
     "5 spare_5 string?"},
    {{"OptionSnapshotTradeRequestQuery"},
     "1 contract_spec ContractSpec; 2 expiration string; 3 spare_3 int32?; 4 spare_4 string?"},
    {{"OptionHistoryEodRequestQuery"},
     "1 contract_spec ContractSpec; 2 start_date string; 3 end_date string; 4 expiration string; "
     "5 spare_5 int32?; 6 spare_6 int32?"},
    {{"OptionHistoryOhlcRequestQuery"},
     "1 contract_spec ContractSpec; 2 date string?; 3 expiration string; 4 interval string; "
     "5 spare_5 string?; 6 spare_6 string?; 7 spare_7 int32?; 8 spare_8 string?; "
     "9 spare_9 string?"},
    {{"OptionHistoryTradeRequestQuery"},
     "1 contract_spec ContractSpec; 2 date string?; 3 expiration string; 4 spare_4 string?; "
     "5 spare_5 string?; 6 spare_6 int32?; 7 spare_7 int32?; 8 spare_8 string?; "
     "9 spare_9 string?"},
    {{"OptionHistoryQuoteRequestQuery"},
     "1 contract_spec ContractSpec; 2 date string?; 3 expiration string; 4 spare_4 string?; "
     "5 spare_5 string?; 6 interval string; 7 spare_7 int32?; 8 spare_8 int32?; "
     "9 spare_9 string?; 10 spare_10 string?"},
    {{"OptionHistoryTradeQuoteRequestQuery"},
     "1 contract_spec ContractSpec; 2 date string?; 3 expiration string; 4 spare_4 string?; "
     "5 spare_5 string?; 6 spare_6 bool?; 7 spare_7 int32?; 8 spare_8 int32?; "
     "9 spare_9 string?; 10 spare_10 string?"},
    {{"OptionHistoryOpenInterestRequestQuery"},
     "1 contract_spec ContractSpec; 2 date string?; 3 expiration string; 4 spare_4 int32?; "
     "5 spare_5 int32?; 6 spare_6 string?; 7 spare_7 string?"},
    {{"OptionAtTimeTradeRequestQuery", "OptionAtTimeQuoteRequestQuery"},
     "1 contract_spec ContractSpec; 2 start_date string; 3 end_date string; "
     "4 time_of_day string; 5 expiration string; 6 spare_6 int32?; 7 spare_7 int32?"},
    {{"OptionSnapshotGreeksAllRequestQuery", "OptionSnapshotGreeksFirstOrderRequestQuery",
      "OptionSnapshotGreeksSecondOrderRequestQuery", "OptionSnapshotGreeksThirdOrderRequestQuery",
      "OptionSnapshotGreeksImpliedVolatilityRequestQuery"},
     "1 contract_spec ContractSpec; 2 expiration string; 3 spare_3 double?; 4 spare_4 string?; "
     "5 spare_5 double?; 6 spare_6 double?; 7 spare_7 string?; 8 spare_8 int32?; "
     "9 spare_9 int32?; 10 spare_10 string?; 11 spare_11 bool?"},
    {{"OptionHistoryGreeksEodRequestQuery"},
     "1 contract_spec ContractSpec; 2 expiration string; 3 start_date string; 4 end_date string; "
     "5 spare_5 double?; 6 spare_6 string?; 7 spare_7 double?; 8 spare_8 string?; "
     "9 spare_9 bool?; 10 spare_10 int32?; 11 spare_11 int32?"},
    {{"OptionHistoryGreeksAllRequestQuery", "OptionHistoryGreeksFirstOrderRequestQuery",
      "OptionHistoryGreeksSecondOrderRequestQuery", "OptionHistoryGreeksThirdOrderRequestQuery",
      "OptionHistoryGreeksImpliedVolatilityRequestQuery"},
     "1 contract_spec ContractSpec; 2 date string?; 3 expiration string; 4 spare_4 string?; "
     "5 spare_5 string?; 6 interval string; 7 spare_7 double?; 8 spare_8 string?; "
     "9 spare_9 double?; 10 spare_10 string?; 11 spare_11 int32?; 12 spare_12 string?; "
     "13 spare_13 string?"},
    {{"OptionHistoryTradeGreeksAllRequestQuery", "OptionHistoryTradeGreeksFirstOrderRequestQuery",
      "OptionHistoryTradeGreeksSecondOrderRequestQuery",
      "OptionHistoryTradeGreeksThirdOrderRequestQuery",
      "OptionHistoryTradeGreeksImpliedVolatilityRequestQuery"},
     "1 contract_spec ContractSpec; 2 date string?; 3 expiration string; 4 spare_4 string?; "
     "5 spare_5 string?; 6 spare_6 double?; 7 spare_7 string?; 8 spare_8 double?; "
     "9 spare_9 string?; 10 spare_10 int32?; 11 spare_11 int32?; 12 spare_12 string?; "
     "13 spare_13 string?"},
    {{"IndexHistoryOhlcRequestQuery"},
     "1 symbol string; 2 start_date string; 3 end_date string; 4 interval string; "
     "5 spare_5 string?; 6 spare_6 string?"},
    {{"IndexHistoryPriceRequestQuery"},
     "1 date string?; 2 symbol string; 3 spare_3 string?; 4 spare_4 string?; 5 interval string; "
     "6 spare_6 string?; 7 spare_7 string?"},
    {{"IndexAtTimePriceRequestQuery"},
     "1 symbol string; 2 start_date string; 3 end_date string; 4 time_of_day string"},
    {{"IndexSnapshotOhlcRequestQuery", "IndexSnapshotPriceRequestQuery",
      "IndexSnapshotMarketValueRequestQuery"},
     "1 symbols string[]; 2 spare_2 string?"},
    {{"IndexListDatesRequestQuery", "OptionListExpirationsRequestQuery"}, "1 symbol string[]"},
    {{"CalendarOnDateRequestQuery"}, "1 date string"},
    {{"CalendarYearRequestQuery"}, "1 year string"},
    {{"CalendarOpenTodayRequestQuery", "IndexListSymbolsRequestQuery",
      "OptionListSymbolsRequestQuery", "StockListSymbolsRequestQuery"},
     ""},
};

// The nested contract inside every query with a contract_spec field; ExpectedQuery writes symbol
// and expiration only when non-empty, strike and right whenever set.
constexpr std::string_view kContractLayout =
    "1 symbol string; 2 expiration string; 3 strike string?; 4 right string?";

struct DescribedField {
  int number;
  std::string name;
  std::string type;
};

// Splits on ';' and strips leading spaces. The text before the first space is the number, the text
// after the last space is the type, and what lies between is the name. So "1 symbol string; 2 date
// string?" gives {1, symbol, string} and {2, date, string?}. For the last segment find returns
// npos, so end is the text's size and the rest is consumed; an empty text gives no fields.
std::vector<DescribedField> ParseLayout(std::string_view text) {
  std::vector<DescribedField> fields;
  while (!text.empty()) {
    const size_t end = std::min(text.find(';'), text.size());
    std::string_view field = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    const size_t a = field.find(' '), b = field.rfind(' ');
    fields.push_back({std::stoi(std::string(field.substr(0, a))),
                      std::string(field.substr(a + 1, b - a - 1)),
                      std::string(field.substr(b + 1))});
  }
  return fields;
}

// Linear search over every layout's message names; nullptr when none lists the message, which
// ExpectedQuery reports as a failure.
const Layout* FindLayout(std::string_view message) {
  for (const Layout& layout : kLayouts) {
    for (std::string_view m : layout.messages) {
      if (m == message) return &layout;
    }
  }
  return nullptr;
}

// What an endpoint returns, read from its name: a record type, or "texts" for a list.
std::string_view ExpectedResult(std::string_view name) {
  // The tests run from most to least specific, so their order decides ties.
  // option_history_greeks_eod reaches GreeksTick before the _eod test, and
  // stock_history_trade_quote reaches TradeQuoteTick before _trade and _quote.
  // option_list_contracts reaches OptionContract before _list_, and interest_rate_history_eod
  // reaches InterestRateTick before _eod.
  auto has = [&](std::string_view s) { return name.find(s) != std::string_view::npos; };
  if (has("_greeks_implied_volatility")) return "IvTick";
  if (has("_greeks_")) return "GreeksTick";
  if (name.ends_with("_list_contracts")) return "OptionContract";
  if (has("_list_")) return "texts";
  if (name.starts_with("calendar_")) return "CalendarDay";
  if (name.starts_with("interest_rate_")) return "InterestRateTick";
  if (name.ends_with("_eod")) return "EodTick";
  if (name.ends_with("_ohlc") || name.ends_with("_ohlc_range")) return "OhlcTick";
  if (name.ends_with("_trade_quote")) return "TradeQuoteTick";
  if (name.ends_with("_trade")) return "TradeTick";
  if (name.ends_with("_quote")) return "QuoteTick";
  if (name.ends_with("_market_value")) return "MarketValueTick";
  if (name.ends_with("_open_interest")) return "OpenInterestTick";
  if (name.ends_with("_price")) return "PriceTick";
  return "?";
}

// The column a list endpoint reads: symbols, dates, expirations or strikes.
std::string_view ListColumn(std::string_view name) {
  // Matches the plural suffix: stock_list_symbols ends with _list_symbols and gives symbol.
  // option_list_contracts matches none and gives "?", but its result is OptionContract, so
  // AnswerFor never asks for its column.
  for (std::string_view column : {"symbol", "date", "expiration", "strike"}) {
    if (name.ends_with("_list_" + std::string(column) + "s")) return column;
  }
  return "?";
}

// --- Calling a row ----------------------------------------------------------------------------

// The arguments of one call by name; `symbols` is the one list.
struct CallArgs {
  // std::less<> lets find take a string_view name without building a std::string.
  std::map<std::string, std::string, std::less<>> texts;
  std::vector<std::string> symbols;

  // kList picks the branch at compile time. A list parameter yields symbols whatever its name; a
  // text parameter yields the entry of that name, which must be present in texts.
  template <bool kList>
  internal::ParamType<kList> Get(std::string_view name) const {
    if constexpr (kList) {
      return symbols;
    } else {
      return texts.find(name)->second;
    }
  }
};

std::string Num(double v) {
  char buffer[32];
  // %g drops trailing zeros and keeps six significant digits: 15.0 shows as 15 and 1234567.0 as
  // 1.23457e+06.
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// For string fields the non-template overload is the exact match and wins. Other types go to Num
// when floating-point, else to std::to_string.
std::string Text(const std::string& v) { return v; }
template <typename T>
std::string Text(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return Num(v);
  } else {
    return std::to_string(v);
  }
}

// The values separated by commas.
template <typename... T>
std::string Fields(const T&... values) {
  // The fold appends a comma before each value whenever the text so far is non-empty, so Fields(1,
  // 2.5, "x") gives "1,2.5,x". A first value that renders as empty text leaves no comma before the
  // second.
  std::string out;
  ((out.append(out.empty() ? "" : ",").append(Text(values))), ...);
  return out;
}

std::string Render(const std::string& t) { return t; }
// Each record's fields appear in a fixed order, which the expected strings in AnswerFor spell out.
std::string Render(const types::TradeTick& t) {
  return Fields(t.ms_of_day, t.price, t.price_type, t.size, t.exchange, t.date);
}
std::string Render(const types::QuoteTick& t) {
  return Fields(t.ms_of_day, t.bid, t.ask, t.price_type, t.bid_size, t.ask_size, t.date);
}
std::string Render(const types::TradeQuoteTick& t) {
  return Fields(t.ms_of_day, t.price, t.price_type, t.bid, t.ask, t.quote_price_type, t.date);
}
std::string Render(const types::OhlcTick& t) {
  return Fields(t.ms_of_day, t.open, t.high, t.low, t.close, t.volume, t.count, t.price_type,
                t.date);
}
std::string Render(const types::EodTick& t) {
  return Fields(t.ms_of_day, t.ms_of_day2, t.open, t.close, t.bid, t.ask, t.volume, t.price_type,
                t.date);
}
std::string Render(const types::PriceTick& t) {
  return Fields(t.ms_of_day, t.price, t.price_type, t.date);
}
std::string Render(const types::IvTick& t) {
  return Fields(t.ms_of_day, t.implied_volatility, t.iv_error, t.date);
}
std::string Render(const types::GreeksTick& t) {
  return Fields(t.ms_of_day, t.implied_volatility, t.delta, t.gamma, t.vera, t.date);
}
std::string Render(const types::MarketValueTick& t) {
  return Fields(t.ms_of_day, t.market_cap, t.shares_outstanding, t.enterprise_value, t.free_float,
                t.date);
}
std::string Render(const types::InterestRateTick& t) { return Fields(t.ms_of_day, t.rate, t.date); }
std::string Render(const types::OpenInterestTick& t) {
  return Fields(t.ms_of_day, t.open_interest, t.date);
}
std::string Render(const types::CalendarDay& t) {
  return Fields(t.date, t.is_open, t.open_time, t.close_time, t.status);
}
std::string Render(const types::OptionContract& t) {
  return Fields(t.root, t.expiration, t.strike, t.right, t.strike_price_type);
}

// The result as text: records separated by "|", or the error's text.
template <typename T>
std::string Show(const Result<std::vector<T>>& result) {
  // An error becomes "error: " plus its text, which the date test compares whole; an empty vector
  // gives the empty string.
  if (!result.ok()) return "error: " + result.error().text();
  std::string out;
  for (size_t i = 0; i < result->size(); ++i)
    out.append(i == 0 ? "" : "|").append(Render((*result)[i]));
  return out;
}

struct Row {
  const Endpoint* endpoint;
  std::string_view result;  // the record type, or "texts"
  // Calls the endpoint through the client and renders the result with Show, so every row returns
  // one comparable string.
  std::string (*call)(const DirectClient&, const CallArgs&);
};

// Stringizes the argument name twice: once for is_list_param, which chooses between the symbols
// list and a text, and once as the key CallArgs looks up.
#define KX_PICK_(name) args.Get<is_list_param(#name)>(#name)
// The lambda captures nothing, so it converts to the plain function pointer Row::call; args is
// marked maybe-unused for endpoints without arguments, whose call gets no picks.
#define KX_ROW_(name, result, ...)                                         \
  {&endpoints::name, result,                                               \
   [](const DirectClient& client, [[maybe_unused]] const CallArgs& args) { \
     return Show(client.name(KX_FOR_EACH(KX_PICK_, __VA_ARGS__)));         \
   }},
// Each KX_RECORDS or KX_TEXTS entry in the included file becomes one row. A records entry carries
// its record type's name, and a texts entry carries "texts", the same strings ExpectedResult
// returns.
const Row kRows[] = {
#define KX_RECORDS(name, Method, Record, ...) KX_ROW_(name, #Record, __VA_ARGS__)
#define KX_TEXTS(name, Method, column, ...) KX_ROW_(name, "texts", __VA_ARGS__)
#include "direct/endpoints.def"
};
#undef KX_ROW_
#undef KX_PICK_

// --- Expected bytes ---------------------------------------------------------------------------

// A length-delimited field, written whatever its length.
std::string Present(int number, std::string_view bytes) {
  // Writes the key and a length even for an empty value, so Present(3, "") yields bytes where
  // Plain(3, "") yields none.
  return decode::testing::Wire().LenField(number, bytes).str();
}

// A plain string: written only when not empty.
std::string Plain(int number, std::string_view text) {
  return text.empty() ? std::string() : Present(number, text);
}

// The query of `endpoint` as its layout and the filling rules make it: a field named after an
// argument holds the argument (a list field as its one element, or every element of `symbols`),
// the contract holds the four contract arguments, every other field stays unset.
std::string ExpectedQuery(const Endpoint& endpoint, const CallArgs& args) {
  // The message name is the method word plus "RequestQuery". If the word is CalendarYear, the
  // layout is "1 year string", and year "24" gives Plain(1, "24").
  const Layout* layout = FindLayout(MethodWord(endpoint.name) + "RequestQuery");
  if (layout == nullptr) {
    ADD_FAILURE() << "no layout for " << endpoint.name;
    return {};
  }
  auto is_param = [&](std::string_view name) {
    for (std::string_view p : endpoint.params) {
      if (p == name) return true;
    }
    return false;
  };
  // Every argument starts here and leaves when a field consumes it, so an argument that no field
  // names is reported at the end.
  std::set<std::string_view> unused(endpoint.params.begin(), endpoint.params.end());
  // Asking for an argument the endpoint lacks is itself a failure; this catches a contract_spec in
  // the query of an endpoint without contract arguments.
  auto text = [&](std::string_view name) -> std::string {
    if (!is_param(name)) {
      ADD_FAILURE() << endpoint.name << " has no argument " << name;
      return {};
    }
    unused.erase(name);
    return args.texts.find(name)->second;
  };

  std::string out;
  for (const DescribedField& field : ParseLayout(layout->fields)) {
    // The contract is filled ahead of the is_param test, whatever its field number, so any query
    // with contract_spec needs all of symbol, expiration, strike and right.
    if (field.type == "ContractSpec") {
      out += Present(field.number, Plain(1, text("symbol")) + Plain(2, text("expiration")) +
                                       Present(3, text("strike")) + Present(4, text("right")));
    } else if (!is_param(field.name)) {
      continue;  // a spare, or a field another endpoint of the message fills
    } else if (field.name == "symbols") {
      unused.erase(field.name);
      for (const std::string& s : args.symbols) out += Present(field.number, s);
    } else if (field.type == "string[]" || field.type == "string?") {
      out += Present(field.number, text(field.name));
    } else if (field.type == "string") {
      out += Plain(field.number, text(field.name));
    } else {
      // No filling rule exists for a numeric or bool field named after an argument.
      ADD_FAILURE() << endpoint.name << ": an argument in a " << field.type << " field";
    }
  }
  // Runs after every field, so it names each argument that the layout never reached.
  for (std::string_view name : unused) {
    ADD_FAILURE() << endpoint.name << ": argument " << name << " reaches no field";
  }
  return out;
}

// The whole request: the session header, then the query.
std::string ExpectedRequest(const Endpoint& endpoint, const CallArgs& args) {
  // The session sits under field 1, and the two client strings under field 2. Fields 3 and 5 are
  // plain strings; field 4 is never written.
  const std::string header = Present(1, Present(1, kSession)) +
                             Present(2, Plain(1, "client") + Plain(2, "terminal")) +
                             Plain(3, "native-kestrix") + Plain(5, "3.2.0");
  // The query is wrapped even when empty, so an endpoint with no arguments still sends field 2
  // with length 0.
  return Present(1, header) + Present(2, ExpectedQuery(endpoint, args));
}

// --- Answers ----------------------------------------------------------------------------------

struct Answer {
  ::endpoints::DataTable table;
  std::string records;  // the rows as Render shows them
};

// A small table of the shape each result is decoded from, and what it decodes into.
Answer AnswerFor(std::string_view result, std::string_view name) {
  using C = ::endpoints::DataValue;
  auto N = [](int64_t v) -> C { return NumberCell(v); };
  auto P = [](int32_t v, int32_t type) -> C { return PriceCell(v, type); };
  auto T = [](std::string_view s) -> C { return TextCell(s); };
  // The expected texts follow Render's order, not the table's columns. In TradeTick, P(15025, 8)
  // gives price 15025 and price_type 8, so the row reads "34200000,15025,8,100,4,20240102".
  // QuoteTick takes price_type from the bid cell: 6 in row two, not the ask's 9. Columns the
  // tables lack, gamma and enterprise_value, show as 0.
  const std::map<std::string_view, Answer> answers = {
      {"TradeTick",
       {MakeTable({"ms_of_day", "price", "size", "exchange", "date"},
                  {{N(34200000), P(15025, 8), N(100), N(4), N(20240102)},
                   {N(34200001), P(15030, 7), N(200), N(7), N(20240103)}}),
        "34200000,15025,8,100,4,20240102|34200001,15030,7,200,7,20240103"}},
      {"QuoteTick",
       {MakeTable({"ms_of_day", "bid", "ask", "bid_size", "ask_size", "date"},
                  {{N(34200000), P(1500, 8), P(1510, 8), N(10), N(20), N(20240102)},
                   {N(34200500), P(1490, 6), P(1500, 9), N(11), N(21), N(20240103)}}),
        "34200000,1500,1510,8,10,20,20240102|34200500,1490,1500,6,11,21,20240103"}},
      {"TradeQuoteTick",
       {MakeTable({"ms_of_day", "price", "bid", "ask", "quote_price_type", "date"},
                  {{N(1), P(100, 8), P(99, 8), P(101, 8), N(8), N(20240102)},
                   {N(2), P(200, 7), P(199, 8), P(201, 8), N(8), N(20240103)}}),
        "1,100,8,99,101,8,20240102|2,200,7,199,201,8,20240103"}},
      {"OhlcTick",
       {MakeTable(
            {"ms_of_day", "open", "high", "low", "close", "volume", "count", "date"},
            {{N(34200000), P(10, 8), P(12, 8), P(9, 8), P(11, 8), N(1000), N(5), N(20240102)},
             {N(34260000), P(11, 7), P(13, 7), P(10, 7), P(12, 7), N(2000), N(6), N(20240102)}}),
        "34200000,10,12,9,11,1000,5,8,20240102|34260000,11,13,10,12,2000,6,7,20240102"}},
      {"EodTick",
       {MakeTable({"ms_of_day", "ms_of_day2", "open", "close", "bid", "ask", "volume", "date"},
                  {{N(57600000), N(57600001), P(100, 8), P(110, 8), P(109, 8), P(111, 8), N(5000),
                    N(20240102)},
                   {N(57600000), N(57600002), P(120, 7), P(130, 7), P(129, 7), P(131, 7), N(6000),
                    N(20240103)}}),
        "57600000,57600001,100,110,109,111,5000,8,20240102|"
        "57600000,57600002,120,130,129,131,6000,7,20240103"}},
      {"PriceTick",
       {MakeTable({"ms_of_day", "price", "date"}, {{N(34200000), P(478312, 2), N(20240102)},
                                                   {N(34201000), P(478400, 3), N(20240102)}}),
        "34200000,478312,2,20240102|34201000,478400,3,20240102"}},
      {"IvTick",
       {MakeTable(
            {"ms_of_day", "implied_volatility", "iv_error", "date"},
            {{N(34200000), N(25), N(1), N(20240102)}, {N(34201000), N(-3), N(4), N(20240103)}}),
        "34200000,25,1,20240102|34201000,-3,4,20240103"}},
      {"GreeksTick",
       {MakeTable(
            {"ms_of_day", "implied_volatility", "delta", "vera", "date"},
            {{N(1), N(30), N(-52), N(7), N(20240102)}, {N(2), N(31), N(48), N(8), N(20240103)}}),
        "1,30,-52,0,7,20240102|2,31,48,0,8,20240103"}},
      {"MarketValueTick",
       {MakeTable({"ms_of_day", "market_cap", "shares_outstanding", "free_float", "date"},
                  {{N(0), N(3000000000000), N(15000000000), N(14900000000), N(20240102)},
                   {N(1), N(-1), N(2), N(3), N(20240103)}}),
        "0,3000000000000,15000000000,0,14900000000,20240102|1,-1,2,0,3,20240103"}},
      {"InterestRateTick",
       {MakeTable({"ms_of_day", "rate", "date"},
                  {{N(0), N(533), N(20240102)}, {N(0), N(-7), N(20240103)}}),
        "0,533,20240102|0,-7,20240103"}},
      {"OpenInterestTick",
       {MakeTable({"ms_of_day", "open_interest", "date"},
                  {{N(23400000), N(15321), N(20240102)}, {N(23400000), N(15400), N(20240103)}}),
        "23400000,15321,20240102|23400000,15400,20240103"}},
      {"CalendarDay",
       {MakeTable({"date", "is_open", "open_time", "close_time", "status"},
                  {{N(20240101), N(0), N(0), N(0), N(2)},
                   {N(20240102), N(1), N(34200000), N(57600000), N(0)}}),
        "20240101,0,0,0,2|20240102,1,34200000,57600000,0"}},
      {"OptionContract",
       {MakeTable({"root", "expiration", "strike", "right", "strike_price_type"},
                  {{T("SPXW"), N(20240119), N(4750000), N(67), N(3)},
                   {T("SPX"), N(20240216), N(4800000), N(80), N(3)}}),
        "SPXW,20240119,4750000,67,3|SPX,20240216,4800000,80,3"}},
  };
  // at throws for a result name missing from the map.
  if (result != "texts") return answers.at(result);
  // A list reads one column's text cells: a row of numbers and a short row give nothing, an
  // empty text gives an empty entry.
  const auto table = MakeTable({"symbol", "date", "expiration", "strike"},
                               {{T("SPX"), T("20240102"), T("20240119"), T("4750000")},
                                {N(1), N(2), N(3), N(4)},
                                {T(""), T("20240103"), T("20240216"), T("4800000")},
                                {T("NDX")}});
  // The symbol column gets SPX, an empty entry from row three and NDX from the short row:
  // "SPX||NDX". The other columns get nothing from the number row or the short row, leaving two
  // entries each.
  const std::map<std::string_view, std::string> by_column = {{"symbol", "SPX||NDX"},
                                                             {"date", "20240102|20240103"},
                                                             {"expiration", "20240119|20240216"},
                                                             {"strike", "4750000|4800000"}};
  // ListColumn returns "?" for a name without a list suffix, and at throws on that key.
  return {table, by_column.at(ListColumn(name))};
}

// Texts that would fail a date check wherever a check does not belong, and a list with an empty
// and a repeated entry.
CallArgs FullArgs() {
  // expiration, time_of_day and year are not YYYYMMDD, so a date check applied to any of them
  // would turn the expected records into an error. The symbols hold an empty, a padded and a
  // repeated entry.
  return {{{"symbol", "SPXW"},
           {"expiration", "2024-01-19"},
           {"strike", "4750000"},
           {"right", "C"},
           {"date", "20240102"},
           {"start_date", "20231229"},
           {"end_date", "20240131"},
           {"interval", "900000"},
           {"time_of_day", "09:30:00"},
           {"request_type", "trade"},
           {"year", "24"}},
          {"SPX", "", "spx ", "SPX"}};
}

// Every text empty but the dates, and no symbols at all.
CallArgs EmptyArgs() {
  // Dates keep their values because an empty date is refused before any request, as the last test
  // requires. Every other text and the list are emptied to exercise ExpectedQuery's rules for
  // empty values.
  CallArgs args = FullArgs();
  for (auto& [name, text] : args.texts) {
    if (!is_date_param(name)) text.clear();
  }
  args.symbols.clear();
  return args;
}

// --- Tests ------------------------------------------------------------------------------------

TEST(EndpointRowsTest, MatchTheDescribedEndpoints) {
  // With 61 rows, 61 described names, no duplicates on either side and every row found among them,
  // the two sets of names must be equal.
  ASSERT_EQ(std::size(kRows), 61u);
  std::map<std::string_view, std::string_view> described;  // name -> arguments
  for (const ArgumentList& list : kArgumentLists) {
    for (std::string_view name : list.endpoints) {
      EXPECT_TRUE(described.emplace(name, list.params).second) << name;
    }
  }
  EXPECT_EQ(described.size(), 61u);

  std::set<std::string_view> names;
  std::set<std::string> layouts_used;
  for (const Row& row : kRows) {
    const Endpoint& endpoint = *row.endpoint;
    SCOPED_TRACE(endpoint.name);
    EXPECT_TRUE(names.insert(endpoint.name).second);
    std::string params;
    // Joined with ", " to match the described list text, so the order of arguments counts as well
    // as their names.
    for (std::string_view p : endpoint.params)
      params += (params.empty() ? "" : ", ") + std::string(p);
    auto it = described.find(endpoint.name);
    ASSERT_NE(it, described.end()) << "not a described endpoint";
    EXPECT_EQ(params, it->second);

    const std::string word = MethodWord(endpoint.name);
    // Method, path and request type all derive from one method word, so a misnamed word fails all
    // three checks.
    EXPECT_EQ(endpoint.method, "Get" + word);
    EXPECT_EQ(endpoint.path, "/BetaEndpoints.BetaVelmora/Get" + word);
    EXPECT_EQ(endpoint.request_type, "BetaEndpoints." + word + "Request");
    EXPECT_EQ(row.result, ExpectedResult(endpoint.name));
    const std::string query = word + "RequestQuery";
    EXPECT_NE(FindLayout(query), nullptr) << query;
    if (FindLayout(query) != nullptr) layouts_used.insert(query);
  }
  // Every row's query is found, and 61 rows use 60 distinct messages, so exactly one message is
  // sent by two endpoints and none goes unsent.
  size_t messages = 0;
  for (const Layout& layout : kLayouts) messages += layout.messages.size();
  EXPECT_EQ(messages, 60u);
  EXPECT_EQ(layouts_used.size(), 60u) << "every query message is sent by some endpoint";
}

// The compiled schema declares every query field with the described number, name and type.
TEST(EndpointRowsTest, CompiledQueriesHaveTheDescribedLayouts) {
  using google::protobuf::FieldDescriptor;
  // Writes a descriptor in the layout notation. A message field shows its message name, a repeated
  // field shows type[], and a field with presence shows type?; a proto3 optional int32 gives
  // "int32?".
  auto describe = [](const FieldDescriptor& f) -> std::string {
    if (f.type() == FieldDescriptor::TYPE_MESSAGE) return f.message_type()->name();
    const std::string type = f.type_name();
    if (f.is_repeated()) return type + "[]";
    return f.has_presence() ? type + "?" : type;
  };
  auto check = [&](const google::protobuf::Descriptor& message, std::string_view layout) {
    SCOPED_TRACE(message.full_name());
    const std::vector<DescribedField> fields = ParseLayout(layout);
    // Equal counts plus every described number being found rule out extra fields in the compiled
    // schema.
    EXPECT_EQ(message.field_count(), static_cast<int>(fields.size()));
    for (const DescribedField& want : fields) {
      const FieldDescriptor* field = message.FindFieldByNumber(want.number);
      ASSERT_NE(field, nullptr) << want.number;
      EXPECT_EQ(field->name(), want.name);
      EXPECT_EQ(describe(*field), want.type) << want.name;
    }
  };
  const auto& pool = *google::protobuf::DescriptorPool::generated_pool();
  for (const Layout& layout : kLayouts) {
    for (std::string_view name : layout.messages) {
      const auto* message = pool.FindMessageTypeByName("BetaEndpoints." + std::string(name));
      ASSERT_NE(message, nullptr) << name;
      check(*message, layout.fields);
      // The nested contract layout is checked once for each message that holds a contract_spec
      // field.
      if (const FieldDescriptor* contract = message->FindFieldByName("contract_spec")) {
        check(*contract->message_type(), kContractLayout);
      }
    }
  }
}

using AllEndpointsTest = testing::ConnectedClientFixture;

TEST_F(AllEndpointsTest, EveryEndpointSendsItsRequestAndDecodesItsAnswer) {
  for (const Row& row : kRows) {
    const Endpoint& endpoint = *row.endpoint;
    SCOPED_TRACE(endpoint.name);
    const std::string path = "/BetaEndpoints.BetaVelmora/Get" + MethodWord(endpoint.name);
    const Answer answer = AnswerFor(ExpectedResult(endpoint.name), endpoint.name);
    struct Pass {
      const char* name;
      CallArgs args;
      std::vector<std::string> messages;
    };
    // A row per chunk, compressed, headers in the first chunk only; then the table in one chunk.
    const Pass passes[] = {
        {"every text set", FullArgs(),
         testing::ChunkTable(answer.table, {.plain_bytes = 1, .zstd = true})},
        {"every text empty", EmptyArgs(), {testing::PlainChunk(answer.table)}},
    };
    // Both passes decode the same table, so the records must match whether it arrives compressed
    // over several chunks or plain in one.
    for (const Pass& pass : passes) {
      SCOPED_TRACE(pass.name);
      kora_.Answer(path, {.messages = pass.messages});
      // Counting from just before the call lets the check below demand exactly one request per
      // call.
      const size_t before = kora_.request_count();
      // Captures from debug level up, so the single "gRPC request" event and its endpoint field
      // are seen.
      testing::LogCapture log(log::Level::kDebug);
      EXPECT_EQ(row.call(*client_, pass.args), answer.records);

      ASSERT_EQ(kora_.request_count(), before + 1);
      const testing::KoraRequest request = kora_.requests().back();
      EXPECT_EQ(request.path, path);
      // Comparing the hex texts makes a mismatch print as readable hex digits rather than raw
      // bytes.
      EXPECT_EQ(Hex(request.body), Hex(ExpectedRequest(endpoint, pass.args)));
      const auto events = log.with_message("gRPC request");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, log::Level::kDebug);
      EXPECT_EQ(events[0].target, "kestrix::direct");
      EXPECT_EQ(events[0].fields.at("endpoint"), std::string(endpoint.name));
    }
    // After both passes the client must be back to one free permit, so each call returned what it
    // took.
    EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
  }
}

TEST_F(AllEndpointsTest, EveryDateIsCheckedInOrderBeforeAnythingHappens) {
  // Too long, too short, a letter, a space, empty.
  const std::string kBad[] = {"2024-01-02", "2024010", "2024O102", " 2024010", ""};
  // Advances once per endpoint and first-bad date, so successive cases start at different bad
  // texts.
  size_t variety = 0;
  size_t checked_endpoints = 0;
  for (const Row& row : kRows) {
    const Endpoint& endpoint = *row.endpoint;
    SCOPED_TRACE(endpoint.name);
    std::vector<std::string_view> dates;
    for (std::string_view p : endpoint.params) {
      if (p == "date" || p == "start_date" || p == "end_date") dates.push_back(p);
    }
    // Counts endpoints with at least one date argument; the final total fails the test if an
    // endpoint gains or loses its dates.
    if (!dates.empty()) ++checked_endpoints;
    // The k-th date is the first bad one; every later date is bad too, each differently.
    for (size_t k = 0; k < dates.size(); ++k) {
      CallArgs args = FullArgs();
      std::string first_bad;
      // Dates before k keep FullArgs' valid values, and each date from k on gets a bad text. With
      // start_date and end_date, variety 2 and k 0, start_date is "2024O102" and end_date "
      // 2024010". The error must quote "2024O102", which shows start_date was checked first.
      for (size_t i = k; i < dates.size(); ++i) {
        args.texts[std::string(dates[i])] = kBad[(variety + i) % std::size(kBad)];
        if (i == k) first_bad = args.texts[std::string(dates[i])];
      }
      ++variety;
      SCOPED_TRACE(std::string(dates[k]) + "='" + first_bad + "'");
      const size_t before = kora_.request_count();
      testing::LogCapture log;
      // The call must fail on the first bad date with this exact text, before any request or log
      // event, and leave the permit free.
      EXPECT_EQ(row.call(*client_, args), "error: Configuration error: invalid date '" + first_bad +
                                              "': expected YYYYMMDD format (8 digits)");
      EXPECT_EQ(kora_.request_count(), before);
      EXPECT_TRUE(log.events().empty());
      EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
    }
  }
  EXPECT_EQ(checked_endpoints, 34u);
}

}  // namespace
}  // namespace kestrix::direct
