// Copyright (c) Kestrix developers.

#include "convert.h"

namespace kestrix::python {

// Each converter fixes record_to_dict to one record type and passes no RepeatCache, so every dict
// makes its own value objects. Each dict starts from that type's prototype. On failure the result
// is null with the exception set.
Ref trade_tick_to_dict(const types::TradeTick& t) { return record_to_dict(t); }
Ref quote_tick_to_dict(const types::QuoteTick& t) { return record_to_dict(t); }
Ref trade_quote_tick_to_dict(const types::TradeQuoteTick& t) { return record_to_dict(t); }
Ref ohlc_tick_to_dict(const types::OhlcTick& t) { return record_to_dict(t); }
Ref eod_tick_to_dict(const types::EodTick& t) { return record_to_dict(t); }
Ref price_tick_to_dict(const types::PriceTick& t) { return record_to_dict(t); }
Ref iv_tick_to_dict(const types::IvTick& t) { return record_to_dict(t); }
Ref greeks_tick_to_dict(const types::GreeksTick& t) { return record_to_dict(t); }
Ref market_value_tick_to_dict(const types::MarketValueTick& t) { return record_to_dict(t); }
Ref interest_rate_tick_to_dict(const types::InterestRateTick& t) { return record_to_dict(t); }
Ref open_interest_tick_to_dict(const types::OpenInterestTick& t) { return record_to_dict(t); }
// Calendar days and option contracts go through the same field visitor as the ticks, so their keys
// follow record_fields.h too.
Ref calendar_day_to_dict(const types::CalendarDay& t) { return record_to_dict(t); }
Ref option_contract_to_dict(const types::OptionContract& t) { return record_to_dict(t); }

}  // namespace kestrix::python
