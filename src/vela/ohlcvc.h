// Copyright (c) Kestrix developers.
//
// OhlcvcAccumulator: the running OHLCVC bar of one contract, from which bars are derived from
// trades. A bar starts only from the server's own OHLCVC message, which sets every field; each
// later trade of the contract then advances it. Prices stay raw, in the bar's price_type.

#ifndef KESTRIX_VELA_OHLCVC_H_
#define KESTRIX_VELA_OHLCVC_H_

#include <cstdint>
#include <optional>

#include "types/fields.h"
#include "types/tick.h"

namespace kestrix::vela {

// A trade's raw price rescaled into another price_type, as bars do it: with
// d = bar_type - trade_type, d > 0 divides by 10^d (truncating toward zero) and d < 0 multiplies
// by 10^-d, exactly, in 64 bits. Nothing when the result is 0 or does not fit in 32 bits: such a
// price says nothing a bar can use (a zero price, or a scale the bar cannot express).
std::optional<int32_t> rescale_price(int32_t price, int32_t trade_type, int32_t bar_type);

struct OhlcvcAccumulator {
  // Advances an initialized bar by one trade: ms_of_day becomes the trade's; volume grows by the
  // size and count by 1, both wrapping in 32 bits; the price, rescaled into the bar's price_type,
  // becomes the close and widens high and low, unless rescale_price() gives nothing, which
  // leaves the prices alone. open, price_type and date stay.
  void process_trade(int32_t trade_ms_of_day, int32_t price, int32_t size, int32_t trade_type,
                     int32_t trade_date);

  // The bar so far, with the fields of an OHLC record.
  KX_OHLC_TICK_FIELDS(KX_DECLARE_FIELD)
  bool initialized = false;
};

}  // namespace kestrix::vela

namespace kestrix::types {
KX_DEFINE_FIELDS(vela::OhlcvcAccumulator, KX_OHLC_TICK_FIELDS);
}  // namespace kestrix::types

#endif  // KESTRIX_VELA_OHLCVC_H_
