// Copyright (c) Kestrix developers.
//
// One parser per record type: a merged table in, one record per row out, in row order. Parsers
// never fail. A table without a parser's required columns gives an empty vector (with one warn
// event naming the first missing one); a missing optional column gives its warn event once per
// parse and reads as 0; a cell of the wrong type reads as 0. Raw prices stay raw, and a record's
// price_type comes from the cells of its first price column.

#ifndef KESTRIX_DECODE_PARSERS_H_
#define KESTRIX_DECODE_PARSERS_H_

#include <vector>

#include "decode/table.h"
#include "types/tick.h"

namespace kestrix::decode {

std::vector<types::TradeTick> parse_trade_ticks(const DataTable& table);
std::vector<types::QuoteTick> parse_quote_ticks(const DataTable& table);
std::vector<types::TradeQuoteTick> parse_trade_quote_ticks(const DataTable& table);
std::vector<types::OhlcTick> parse_ohlc_ticks(const DataTable& table);
// Looks its columns up silently and requires none: one record per row in every case.
std::vector<types::EodTick> parse_eod_ticks(const DataTable& table);
std::vector<types::PriceTick> parse_price_ticks(const DataTable& table);
std::vector<types::IvTick> parse_iv_ticks(const DataTable& table);
std::vector<types::GreeksTick> parse_greeks_ticks(const DataTable& table);
std::vector<types::MarketValueTick> parse_market_value_ticks(const DataTable& table);
std::vector<types::InterestRateTick> parse_interest_rate_ticks(const DataTable& table);
std::vector<types::OpenInterestTick> parse_open_interest_ticks(const DataTable& table);
std::vector<types::CalendarDay> parse_calendar_days(const DataTable& table);
std::vector<types::OptionContract> parse_option_contracts(const DataTable& table);

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_PARSERS_H_
