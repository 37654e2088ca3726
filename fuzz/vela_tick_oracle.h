// Copyright (c) Kestrix developers.
//
// The streaming fuzz target's reading of tick payloads and of the bars derived from trades,
// written from the protocol's rules and sharing no code with the library's tick decoder or its
// bars: what every tick and every derived bar must hold.

#ifndef KESTRIX_FUZZ_VELA_TICK_ORACLE_H_
#define KESTRIX_FUZZ_VELA_TICK_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrix::vela {

// What a tick payload must decode to: the row by the reference FIT reader, and the differences by
// their rule. The first tick of a (message, contract) since the start or the last market signal
// is its row as sent, fields the row leaves out 0; every later one adds each field the row sends
// to the previous tick's value (wrapping in 32 bits), and repeats the previous value of each
// field the row leaves out.
class TickOracle {
 public:
  struct Expected {
    enum class Kind {
      kNothing,  // the skip marker: no event
      kRaw,      // no value: the payload is published as it came
      kTick,
    };
    Kind kind = Kind::kNothing;
    std::vector<int32_t> values;  // kTick: the contract id, then the n fields
  };

  // Forgets every previous tick, as a market signal does.
  void Clear() { previous_.clear(); }

  // The tick of message `code`, which has `n` fields, in `payload`; it becomes the previous tick
  // of its (message, contract).
  Expected Next(uint8_t code, std::span<const uint8_t> payload, size_t n);

 private:
  std::map<std::pair<uint8_t, int32_t>, std::vector<int32_t>> previous_;
};

// What moved in a derived bar, for the seeds' test.
struct BarMoves {
  bool high = false;
  bool low = false;
  bool close = false;
  bool rescaled = false;  // a trade of another price type set the close
};

// The running bar of each contract, by the rules of OHLCVC. The server's bar (re)sets a contract's
// bar; then every trade of that contract advances it: the bar takes the trade's time, its volume
// grows by the trade's size and its count by one (both wrapping in 32 bits), and the trade's
// price, moved into the bar's price type, becomes the close, raising the high or lowering the low
// when it lies beyond them. A price that the bar's type cannot hold (0 there, or beyond 32 bits)
// leaves the prices alone. The open, price type and date are the server's. Market signals forget
// every bar.
class BarOracle {
 public:
  // A server bar: the contract id, then its fields in wire order.
  void ServerBar(std::span<const int32_t> tick);

  // The bar a trade (the contract id, then its fields in wire order) derives, as the contract id
  // and the bar's fields in wire order; nothing for a contract without a bar.
  std::optional<std::vector<int32_t>> Trade(std::span<const int32_t> tick, BarMoves& moves);

  void Clear() { bars_.clear(); }

 private:
  struct Bar {
    int32_t ms_of_day, open, high, low, close, volume, count, price_type, date;
  };
  std::map<int32_t, Bar> bars_;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_FUZZ_VELA_TICK_ORACLE_H_
