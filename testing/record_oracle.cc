// Copyright (c) Kestrix developers.

#include "testing/record_oracle.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "endpoints.pb.h"

namespace kestrix::testing::record_oracle {

namespace {

using endpoints::DataValue;

// --- The protocol's record tables, written out again. ---

// How a field is read from its cell: each record table's reader keys, with the cell rules.
enum class Rule {
  kN,    // N: a Number's low 32 bits; any other present cell gives 0 with a trace event
  kPV,   // PV: a Price's raw value; any other present cell gives 0 with a trace event
  kPT,   // PT: a Price's type, as received; any other present cell gives 0 with a trace event
  kN64,  // N64: a Number's 64-bit value; anything else 0, silently
  kF,    // F: a Number's value as the nearest 64-bit float, unscaled; anything else 0.0, silently
  kV,    // V: a Number's low 32 bits or a Price's raw value; anything else 0, silently
  kT,    // T: a Text's text; anything else the empty string, silently
};

// A field filled from the cells of a column, by a rule.
struct Read {
  std::string_view field;
  Rule rule;
};

// One column looked up, in the parser's lookup order, and the fields filled from its cells.
struct Lookup {
  std::string_view column;
  bool required = false;
  std::vector<Read> reads;
};

// How one record type is made from a table.
struct RecordRules {
  // The end-of-day parser looks its columns up without events and requires none.
  bool silent = false;
  std::vector<Lookup> lookups;  // in lookup order
};

Lookup Required(std::string_view column, std::vector<Read> reads) {
  return {column, true, std::move(reads)};
}
// A column read into the field of its own name.
Lookup Own(std::string_view column, Rule rule) { return {column, false, {{column, rule}}}; }
// A column looked up for its warning only; its cells are never read.
Lookup WarnOnly(std::string_view column) { return {column, false, {}}; }

// Appends, in order, a column of its own for each name, read by `rule`.
void Each(Rule rule, std::initializer_list<std::string_view> columns, std::vector<Lookup>* to) {
  for (const std::string_view column : columns) to->push_back(Own(column, rule));
}

// The twelve trade columns after ms_of_day and price, each read with N (the trade and trade-quote
// records).
void TradeReportColumns(std::vector<Lookup>* to) {
  Each(Rule::kN,
       {"sequence", "ext_condition1", "ext_condition2", "ext_condition3", "ext_condition4",
        "condition", "size", "exchange", "condition_flags", "price_flags", "volume_type",
        "records_back"},
       to);
}

std::map<std::string_view, RecordRules> MakeRules() {
  using enum Rule;
  std::map<std::string_view, RecordRules> rules;

  // parse_trade_ticks: ms_of_day and price required; price_type is the price cell's type.
  {
    std::vector<Lookup>& l = rules["TradeTick"].lookups;
    l = {Required("ms_of_day", {{"ms_of_day", kN}}),
         Required("price", {{"price", kPV}, {"price_type", kPT}})};
    TradeReportColumns(&l);
    l.push_back(WarnOnly("price_type"));
    l.push_back(Own("date", kN));
  }
  // parse_quote_ticks: ms_of_day, bid and ask required; price_type is the bid cell's type.
  {
    std::vector<Lookup>& l = rules["QuoteTick"].lookups;
    l = {Required("ms_of_day", {{"ms_of_day", kN}}),
         Required("bid", {{"bid", kPV}, {"price_type", kPT}}), Required("ask", {{"ask", kPV}})};
    Each(kN,
         {"bid_size", "bid_exchange", "bid_condition", "ask_size", "ask_exchange", "ask_condition"},
         &l);
    l.push_back(WarnOnly("price_type"));
    l.push_back(Own("date", kN));
  }
  // parse_trade_quote_ticks: the trade's lookups, then the quote's columns in field order, bid and
  // ask as raw prices; quote_price_type is a plain column of its own.
  {
    std::vector<Lookup>& l = rules["TradeQuoteTick"].lookups;
    l = {Required("ms_of_day", {{"ms_of_day", kN}}),
         Required("price", {{"price", kPV}, {"price_type", kPT}})};
    TradeReportColumns(&l);
    Each(kN, {"quote_ms_of_day", "bid_size", "bid_exchange"}, &l);
    l.push_back(Own("bid", kPV));
    Each(kN, {"bid_condition", "ask_size", "ask_exchange"}, &l);
    l.push_back(Own("ask", kPV));
    Each(kN, {"ask_condition", "quote_price_type"}, &l);
    l.push_back(WarnOnly("price_type"));
    l.push_back(Own("date", kN));
  }
  // parse_ohlc_ticks: ms_of_day and open required; price_type is the open cell's type.
  {
    std::vector<Lookup>& l = rules["OhlcTick"].lookups;
    l = {Required("ms_of_day", {{"ms_of_day", kN}}),
         Required("open", {{"open", kPV}, {"price_type", kPT}})};
    Each(kPV, {"high", "low", "close"}, &l);
    Each(kN, {"volume", "count"}, &l);
    l.push_back(WarnOnly("price_type"));
    l.push_back(Own("date", kN));
  }
  // parse_eod_ticks: silent lookups, none required; every field by V, except price_type, the open
  // cell's type (PT).
  {
    RecordRules& r = rules["EodTick"];
    r.silent = true;
    std::vector<Lookup>& l = r.lookups;
    Each(kV, {"ms_of_day", "ms_of_day2"}, &l);
    l.push_back({"open", false, {{"open", kV}, {"price_type", kPT}}});
    Each(kV,
         {"high", "low", "close", "volume", "count", "bid_size", "bid_exchange", "bid",
          "bid_condition", "ask_size", "ask_exchange", "ask", "ask_condition", "date"},
         &l);
  }
  // parse_price_ticks.
  {
    std::vector<Lookup>& l = rules["PriceTick"].lookups;
    l = {Required("ms_of_day", {{"ms_of_day", kN}}),
         Required("price", {{"price", kPV}, {"price_type", kPT}}), WarnOnly("price_type"),
         Own("date", kN)};
  }
  // parse_iv_ticks.
  rules["IvTick"].lookups = {Required("ms_of_day", {{"ms_of_day", kN}}),
                             Own("implied_volatility", kF), Own("iv_error", kF), Own("date", kN)};
  // parse_greeks_ticks: the 22 floats in field order.
  {
    std::vector<Lookup>& l = rules["GreeksTick"].lookups;
    l = {Required("ms_of_day", {{"ms_of_day", kN}})};
    Each(kF,
         {"implied_volatility",
          "delta",
          "gamma",
          "theta",
          "vega",
          "rho",
          "iv_error",
          "vanna",
          "charm",
          "vomma",
          "veta",
          "speed",
          "zomma",
          "color",
          "ultima",
          "d1",
          "d2",
          "dual_delta",
          "dual_gamma",
          "epsilon",
          "lambda",
          "vera"},
         &l);
    l.push_back(Own("date", kN));
  }
  // parse_market_value_ticks: five 64-bit values, whole.
  {
    std::vector<Lookup>& l = rules["MarketValueTick"].lookups;
    l = {Required("ms_of_day", {{"ms_of_day", kN}})};
    Each(kN64, {"market_cap", "shares_outstanding", "enterprise_value", "book_value", "free_float"},
         &l);
    l.push_back(Own("date", kN));
  }
  // parse_interest_rate_ticks.
  rules["InterestRateTick"].lookups = {Required("ms_of_day", {{"ms_of_day", kN}}), Own("rate", kF),
                                       Own("date", kN)};
  // parse_open_interest_ticks.
  rules["OpenInterestTick"].lookups = {Required("ms_of_day", {{"ms_of_day", kN}}),
                                       Own("open_interest", kN), Own("date", kN)};
  // parse_calendar_days: date required.
  {
    std::vector<Lookup>& l = rules["CalendarDay"].lookups;
    l = {Required("date", {{"date", kN}})};
    Each(kN, {"is_open", "open_time", "close_time", "status"}, &l);
  }
  // parse_option_contracts: root required, as text; the strike stays raw.
  {
    std::vector<Lookup>& l = rules["OptionContract"].lookups;
    l = {Required("root", {{"root", kT}})};
    Each(kN, {"expiration", "strike", "right", "strike_price_type"}, &l);
  }
  return rules;
}

const RecordRules* RulesOf(std::string_view record) {
  static const std::map<std::string_view, RecordRules> kRules = MakeRules();
  const auto it = kRules.find(record);
  return it == kRules.end() ? nullptr : &it->second;
}

// --- Cells by column. ---

// The index of the first header equal to `name` byte for byte.
std::optional<size_t> FirstHeader(const endpoints::DataTable& table, std::string_view name) {
  for (int i = 0; i < table.headers_size(); ++i) {
    if (table.headers(i) == name) return static_cast<size_t>(i);
  }
  return std::nullopt;
}

// The cell of `row` in column `column`: none when the row is shorter, or when the column is absent.
const DataValue* CellOf(const endpoints::DataValueList& row, std::optional<size_t> column) {
  if (!column || *column >= static_cast<size_t>(row.values_size())) return nullptr;
  return &row.values(static_cast<int>(*column));
}

// The member a cell holds, named as in a cell's debug form; none for an absent cell.
std::string_view MemberName(const DataValue& cell) {
  switch (cell.data_type_case()) {
    case DataValue::kText: return "Text";
    case DataValue::kNumber: return "Number";
    case DataValue::kPrice: return "Price";
    case DataValue::kTimestamp: return "Timestamp";
    case DataValue::kNullValue: return "NullValue";
    case DataValue::DATA_TYPE_NOT_SET: break;
  }
  return {};
}

// The member each reader with trace events expects, and the message of its event.
std::optional<std::pair<DataValue::DataTypeCase, std::string_view>> Traced(Rule rule) {
  switch (rule) {
    case Rule::kN:
      return std::pair(DataValue::kNumber, "unexpected cell type in tick row, defaulting to 0");
    case Rule::kPV:
      return std::pair(DataValue::kPrice,
                       "unexpected cell type in tick row (expected Price), defaulting to 0");
    case Rule::kPT:
      return std::pair(DataValue::kPrice,
                       "unexpected cell type in tick row (expected Price type), defaulting to 0");
    default: return std::nullopt;
  }
}

// The field value `rule` reads from `cell` (none: the column is absent or the row shorter).
FieldValue Value(Rule rule, const DataValue* cell) {
  const auto is = [&](DataValue::DataTypeCase member) {
    return cell != nullptr && cell->data_type_case() == member;
  };
  // Low 32 bits, two's complement.
  const auto low32 = [](int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); };
  switch (rule) {
    case Rule::kN: return is(DataValue::kNumber) ? low32(cell->number()) : 0;
    case Rule::kPV: return is(DataValue::kPrice) ? cell->price().value() : 0;
    case Rule::kPT: return is(DataValue::kPrice) ? cell->price().type() : 0;
    case Rule::kN64: return is(DataValue::kNumber) ? int64_t{cell->number()} : int64_t{0};
    case Rule::kF: return is(DataValue::kNumber) ? static_cast<double>(cell->number()) : 0.0;
    case Rule::kV:
      if (is(DataValue::kNumber)) return low32(cell->number());
      return is(DataValue::kPrice) ? cell->price().value() : 0;
    case Rule::kT: return is(DataValue::kText) ? cell->text() : std::string();
  }
  return 0;
}

std::string Show(const FieldValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "\"" + x + "\"";
        } else if constexpr (std::is_same_v<T, double>) {
          return std::to_string(x) + " (bits " + std::to_string(std::bit_cast<uint64_t>(x)) + ")";
        } else {
          return std::to_string(x);
        }
      },
      v);
}

// Equal values of the same width; floats by their bits.
bool Same(const FieldValue& a, const FieldValue& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    return std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(std::get<double>(b));
  }
  return a == b;
}

// A parse of the answer planned from its headers: each lookup's column, the warnings, and whether
// there are records at all.
struct Plan {
  std::vector<std::optional<size_t>> columns;  // by lookup
  std::vector<std::string_view> warnings;      // the headers not found, in lookup order
  bool records = true;
};

Plan PlanOf(const RecordRules& rules, const endpoints::DataTable& table) {
  Plan plan;
  for (const Lookup& lookup : rules.lookups) {
    const std::optional<size_t> column = FirstHeader(table, lookup.column);
    plan.columns.push_back(column);
    if (column || rules.silent) continue;
    plan.warnings.push_back(lookup.column);
    // The lookups stop at the first required column that is missing: no records.
    if (lookup.required) {
      plan.records = false;
      break;
    }
  }
  return plan;
}

const std::string_view kHeaderNotFound = "expected column header not found in DataTable";

std::string Describe(const CapturedEvent& e) {
  std::string line = e.target + ": " + e.message;
  for (const std::string& name : e.field_order) line += " " + name + "=" + e.fields.at(name);
  return line;
}

}  // namespace

struct Answer::Table {
  endpoints::DataTable merged;
};

Answer::Answer() : table_(std::make_unique<Table>()) {}
Answer::~Answer() = default;

bool Answer::Add(std::string_view table_bytes) {
  endpoints::DataTable chunk;
  {
    const google::protobuf::LogSilencer quiet;
    if (!chunk.ParseFromArray(table_bytes.data(), static_cast<int>(table_bytes.size()))) {
      return false;
    }
  }
  endpoints::DataTable& merged = table_->merged;
  if (merged.headers_size() == 0) merged.mutable_headers()->Swap(chunk.mutable_headers());
  for (endpoints::DataValueList& row : *chunk.mutable_data_table()) {
    merged.add_data_table()->Swap(&row);
  }
  return true;
}

void Answer::Add(const decode::DataTable& table) {
  endpoints::DataTable& merged = table_->merged;
  if (merged.headers_size() == 0) {
    for (const std::string& header : table.headers) merged.add_headers(header);
  }
  for (const decode::DataValueList& row : table.data_table) {
    endpoints::DataValueList& out = *merged.add_data_table();
    for (const decode::DataValue& cell : row.values) {
      DataValue& v = *out.add_values();
      switch (cell.type()) {
        case decode::DataType::kAbsent: break;
        case decode::DataType::kText: v.set_text(std::string(cell.text())); break;
        case decode::DataType::kNumber: v.set_number(cell.number()); break;
        case decode::DataType::kPrice:
          v.mutable_price()->set_value(cell.price().value);
          v.mutable_price()->set_type(cell.price().type);
          break;
        case decode::DataType::kTimestamp:
          v.mutable_timestamp()->set_epoch_ms(cell.timestamp().epoch_ms);
          v.mutable_timestamp()->set_zone(static_cast<endpoints::Timezone>(cell.timestamp().zone));
          break;
        case decode::DataType::kNullValue:
          v.set_null_value(static_cast<endpoints::NullValue>(cell.null_value()));
          break;
      }
    }
  }
}

std::optional<std::string> Answer::RecordsDisagreement(
    std::string_view record, std::span<const std::string_view> fields,
    const std::vector<std::vector<FieldValue>>& records) const {
  const RecordRules* rules = RulesOf(record);
  if (rules == nullptr) return "the oracle knows no record type " + std::string(record);
  const std::string type(record);
  // Every field of the record is filled by exactly one read: the oracle covers it whole.
  std::vector<std::pair<size_t, Rule>> reads(fields.size(), {SIZE_MAX, Rule::kN});
  for (size_t l = 0; l < rules->lookups.size(); ++l) {
    for (const Read& read : rules->lookups[l].reads) {
      const auto it = std::find(fields.begin(), fields.end(), read.field);
      if (it == fields.end() || reads[it - fields.begin()].first != SIZE_MAX) {
        return type + ": the oracle's field " + std::string(read.field) +
               " is not a field of the record, or read twice";
      }
      reads[it - fields.begin()] = {l, read.rule};
    }
  }
  for (size_t f = 0; f < fields.size(); ++f) {
    if (reads[f].first == SIZE_MAX) {
      return type + ": the oracle has no rule for field " + std::string(fields[f]);
    }
  }

  const endpoints::DataTable& table = table_->merged;
  const Plan plan = PlanOf(*rules, table);
  const size_t want = plan.records ? static_cast<size_t>(table.data_table_size()) : 0;
  if (records.size() != want) {
    return type + ": " + std::to_string(records.size()) + " records, want " + std::to_string(want);
  }
  for (size_t r = 0; r < records.size(); ++r) {
    const endpoints::DataValueList& row = table.data_table(static_cast<int>(r));
    for (size_t f = 0; f < fields.size(); ++f) {
      const auto [lookup, rule] = reads[f];
      const FieldValue expected = Value(rule, CellOf(row, plan.columns[lookup]));
      if (!Same(records[r][f], expected)) {
        return type + " record " + std::to_string(r) + " field " + std::string(fields[f]) + ": " +
               Show(records[r][f]) + ", want " + Show(expected);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> Answer::EventsDisagreement(
    std::string_view record, log::Level level, const std::vector<CapturedEvent>& events) const {
  const RecordRules* rules = RulesOf(record);
  if (rules == nullptr) return "the oracle knows no record type " + std::string(record);
  const std::string type(record);
  const endpoints::DataTable& table = table_->merged;
  const Plan plan = PlanOf(*rules, table);

  // First one warning per header not found, in lookup order, as the columns are looked up.
  size_t at = 0;
  for (const std::string_view name : plan.warnings) {
    if (at == events.size()) return type + ": no warning for missing header " + std::string(name);
    const CapturedEvent& e = events[at++];
    if (e.level != log::Level::kWarn || e.target != "kestrix::decode" ||
        e.message != kHeaderNotFound || e.field_order != std::vector<std::string>{"header"} ||
        e.fields.at("header") != name) {
      return type + ": event " + Describe(e) + ", want the warning for missing header " +
             std::string(name);
    }
  }

  // Then, at the trace level, one event per cell of another present member read by N, PV or PT:
  // its column and the member it holds. The order within a row is the parser's own.
  std::vector<std::string> want;
  if (level <= log::Level::kTrace && plan.records) {
    for (const endpoints::DataValueList& row : table.data_table()) {
      for (size_t l = 0; l < rules->lookups.size(); ++l) {
        for (const Read& read : rules->lookups[l].reads) {
          const auto traced = Traced(read.rule);
          const DataValue* cell = CellOf(row, plan.columns[l]);
          if (!traced || cell == nullptr ||
              cell->data_type_case() == DataValue::DATA_TYPE_NOT_SET ||
              cell->data_type_case() == traced->first) {
            continue;
          }
          want.push_back(std::string(traced->second) + " column=" +
                         std::to_string(*plan.columns[l]) + " " + std::string(MemberName(*cell)));
        }
      }
    }
  }
  std::vector<std::string> got;
  for (; at < events.size(); ++at) {
    const CapturedEvent& e = events[at];
    const auto data_type = e.fields.find("data_type");
    if (e.level != log::Level::kTrace || e.target != "kestrix::decode" ||
        e.field_order != std::vector<std::string>{"column", "data_type"}) {
      return type + ": unexpected event " + Describe(e);
    }
    // The debug form starts with the member's name.
    const std::string& shown = data_type->second;
    got.push_back(e.message + " column=" + e.fields.at("column") + " " +
                  shown.substr(0, shown.find('(')));
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (got != want) {
    return type + ": " + std::to_string(got.size()) + " trace events, want " +
           std::to_string(want.size()) + " (or they differ)";
  }
  return std::nullopt;
}

std::optional<std::string> Answer::TextColumnDisagreement(
    std::string_view name, const std::vector<std::optional<std::string>>& column) const {
  const endpoints::DataTable& table = table_->merged;
  const std::optional<size_t> index = FirstHeader(table, name);
  // Without the column, nothing; else one entry per row: the text of a Text cell, else none.
  const size_t want = index ? static_cast<size_t>(table.data_table_size()) : 0;
  const std::string what = "text column " + std::string(name);
  if (column.size() != want) {
    return what + ": " + std::to_string(column.size()) + " entries, want " + std::to_string(want);
  }
  for (size_t r = 0; r < want; ++r) {
    const DataValue* cell = CellOf(table.data_table(static_cast<int>(r)), index);
    std::optional<std::string> expected;
    if (cell != nullptr && cell->data_type_case() == DataValue::kText) expected = cell->text();
    if (column[r] != expected) return what + ": row " + std::to_string(r) + " differs";
  }
  return std::nullopt;
}

}  // namespace kestrix::testing::record_oracle
