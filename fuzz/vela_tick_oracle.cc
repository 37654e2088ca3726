// Copyright (c) Kestrix developers.

#include "fuzz/vela_tick_oracle.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "testing/fit_reference.h"

namespace kestrix::vela {

namespace {

// The skip marker: a tick payload that starts with it carries no tick.
constexpr uint8_t kSkip = 0xCE;

// Places of the fields in a tick (the contract id first), by the message's field list.
namespace trade {
constexpr size_t kMsOfDay = 1, kSize = 8, kPrice = 10, kPriceType = 15;
}  // namespace trade

int32_t Wrapped(int64_t sum) { return static_cast<int32_t>(static_cast<uint32_t>(sum)); }

bool Fits(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// `price` of price type `from` in price type `to`: each step up divides by ten (toward zero), each
// step down multiplies by ten. Nothing when the result is 0 or beyond 32 bits.
std::optional<int32_t> InPriceType(int32_t price, int32_t from, int32_t to) {
  int64_t value = price;
  for (int64_t steps = int64_t{to} - from; steps != 0 && value != 0 && Fits(value);) {
    if (steps > 0) {
      value /= 10;
      --steps;
    } else {
      value *= 10;
      ++steps;
    }
  }
  if (value == 0 || !Fits(value)) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

TickOracle::Expected TickOracle::Next(uint8_t code, std::span<const uint8_t> payload, size_t n) {
  using Kind = Expected::Kind;
  if (payload.empty()) return {Kind::kRaw, {}};
  if (payload[0] == kSkip) return {Kind::kNothing, {}};
  std::vector<int32_t> row(n + 1, 0);
  const size_t sent = kestrix::testing::fit_reference::read_fit_row(payload, row);
  if (sent == 0) return {Kind::kRaw, {}};
  std::vector<int32_t>& previous = previous_[{code, row[0]}];
  if (!previous.empty()) {
    for (size_t i = 1; i <= n; ++i) {
      row[i] = i < sent ? Wrapped(int64_t{previous[i]} + row[i]) : previous[i];
    }
  }
  previous = row;
  return {Kind::kTick, std::move(row)};
}

void BarOracle::ServerBar(std::span<const int32_t> t) {
  bars_[t[0]] = Bar{t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]};
}

std::optional<std::vector<int32_t>> BarOracle::Trade(std::span<const int32_t> t, BarMoves& moves) {
  const auto it = bars_.find(t[0]);
  if (it == bars_.end()) return std::nullopt;
  Bar& bar = it->second;
  bar.ms_of_day = t[trade::kMsOfDay];
  bar.volume = Wrapped(int64_t{bar.volume} + t[trade::kSize]);
  bar.count = Wrapped(int64_t{bar.count} + 1);
  if (const std::optional<int32_t> price =
          InPriceType(t[trade::kPrice], t[trade::kPriceType], bar.price_type)) {
    moves.high |= *price > bar.high;
    moves.low |= *price < bar.low;
    moves.close |= *price != bar.close;
    moves.rescaled |= *price != bar.close && t[trade::kPriceType] != bar.price_type;
    bar.high = std::max(bar.high, *price);
    bar.low = std::min(bar.low, *price);
    bar.close = *price;
  }
  return std::vector<int32_t>{t[0],      bar.ms_of_day, bar.open,  bar.high,       bar.low,
                              bar.close, bar.volume,    bar.count, bar.price_type, bar.date};
}

}  // namespace kestrix::vela
