// Copyright (c) Kestrix developers.
//
// FrameDecoder: what the I/O thread does with every frame it reads after the login. It turns the
// frame into at most two events, updates the state the connection shares with the client (the
// authenticated and shutdown flags, the contract map) and keeps the tick decoder and the OHLCVC
// bars derived from trades. One decoder per connection, used only by its I/O thread.
//
//   FrameDecoder decoder(authenticated, shutdown, contracts, /*derive_ohlcvc=*/true);
//   DecodedFrame out = decoder.decode_frame(frame.code, frame.payload);
//   if (out.first) publish(std::move(*out.first));
//   if (out.second) publish(std::move(*out.second));

#ifndef KESTRIX_VELA_FRAME_DECODER_H_
#define KESTRIX_VELA_FRAME_DECODER_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "vela/contract_map.h"
#include "vela/delta_state.h"
#include "vela/events.h"
#include "vela/framing.h"

namespace kestrix::vela {

struct DecodedFrame {
  std::optional<VelaEvent> first;   // the frame's own event
  std::optional<VelaEvent> second;  // a bar derived from a TRADE frame; publish after `first`
};

class FrameDecoder {
 public:
  // The three shared objects must outlive the decoder. `derive_ohlcvc` makes every trade of a
  // contract with a running bar yield the updated bar as a second event.
  FrameDecoder(std::atomic<bool>& authenticated, std::atomic<bool>& shutdown,
               ContractMap& contracts, bool derive_ohlcvc);

  // By message code:
  //   METADATA      LoginSuccess (payload as lossy UTF-8); sets `authenticated`
  //   ERROR         ServerError (lossy UTF-8)
  //   DISCONNECTED  Disconnected; clears `authenticated`; a permanent reason sets `shutdown`
  //   CONTRACT      ContractAssigned, stored in the contract map; Error if it does not parse
  //   REQ_RESPONSE  ReqResponse; Error if it does not parse
  //   START / STOP  MarketOpen / MarketClose; forget every previous tick, bar and contract id
  //   QUOTE, TRADE, OPEN_INTEREST, OHLCVC: the tick; nothing after the skip marker; RawData for
  //                 a payload without a tick. A server bar (re)starts the contract's running bar.
  //   others        nothing
  // Never fails. Ticks allocate nothing once their (code, contract) has been seen.
  DecodedFrame decode_frame(StreamMsgType code, std::span<const uint8_t> payload);

  const DeltaState& delta() const { return delta_; }

 private:
  DecodedFrame decode_tick(StreamMsgType code, std::span<const uint8_t> payload);
  void clear();

  std::atomic<bool>& authenticated_;
  std::atomic<bool>& shutdown_;
  ContractMap& contracts_;
  const bool derive_ohlcvc_;
  DeltaState delta_;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_FRAME_DECODER_H_
