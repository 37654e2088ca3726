// Copyright (c) Kestrix developers.
//
// FrameDecoder: what the I/O thread makes of every frame it reads after the login. It turns the
// frame into at most two events and reports what the frame does to the state the connection
// shares with its client (the authenticated and shutdown flags, the contract map), which it never
// touches itself; it keeps the tick decoder and the OHLCVC bars derived from trades. One decoder
// per connection, used only by its I/O thread.
//
//   FrameDecoder decoder(/*derive_ohlcvc=*/true);
//   DecodedFrame out = decoder.decode_frame(frame.code, frame.payload);
//   apply(out.effect);  // before publishing, so that the caller alone decides what follows
//   if (out.first) publish(std::move(*out.first));
//   if (out.second) publish(std::move(*out.second));

#ifndef KESTRIX_VELA_FRAME_DECODER_H_
#define KESTRIX_VELA_FRAME_DECODER_H_

#include <cstdint>
#include <optional>
#include <span>

#include "vela/delta_state.h"
#include "vela/events.h"
#include "vela/framing.h"

namespace kestrix::vela {

// What a frame does to the state shared with the client.
enum class FrameEffect {
  kNone,
  kLoggedIn,          // METADATA: the session is authenticated (again)
  kLoggedOut,         // DISCONNECTED for a passing reason: suspended until a METADATA
  kStopped,           // DISCONNECTED for a permanent reason: logged out, and the connection ends
  kContractAssigned,  // CONTRACT: the ContractAssigned event's contract goes into the map
  kContractsCleared,  // START, STOP: every contract id is forgotten
};

struct DecodedFrame {
  std::optional<VelaEvent> first;   // the frame's own event
  std::optional<VelaEvent> second;  // a bar derived from a TRADE frame; publish after `first`
  FrameEffect effect = FrameEffect::kNone;
};

// What FrameDecoder::decode_tick_into() wrote.
enum class TickWritten {
  kNothing,     // the frame yields no event
  kTick,        // the frame's event
  kTickAndBar,  // the frame's event, and a derived bar waits for write_bar()
};

class FrameDecoder {
 public:
  // `derive_ohlcvc` makes every trade of a contract with a running bar yield the updated bar as a
  // second event.
  explicit FrameDecoder(bool derive_ohlcvc);

  // By message code:
  //   METADATA      LoginSuccess (payload as lossy UTF-8); kLoggedIn
  //   ERROR         ServerError (lossy UTF-8)
  //   DISCONNECTED  Disconnected; kStopped for a permanent reason, else kLoggedOut
  //   CONTRACT      ContractAssigned, kContractAssigned; Error if it does not parse
  //   REQ_RESPONSE  ReqResponse; Error if it does not parse
  //   START / STOP  MarketOpen / MarketClose; forget every previous tick and bar;
  //                 kContractsCleared
  //   QUOTE, TRADE, OPEN_INTEREST, OHLCVC: the tick; nothing after the skip marker; RawData for
  //                 a payload without a tick. A server bar (re)starts the contract's running bar.
  //   others        nothing
  // Never fails. Ticks allocate nothing once their (code, contract) has been seen.
  DecodedFrame decode_frame(StreamMsgType code, std::span<const uint8_t> payload);

  // For a tick frame (tick_field_count(code) > 0) only: the events of decode_frame written in
  // place, so that the I/O thread fills ring slots with nothing in between. The frame's own
  // event goes into `slot`, reusing the kind of event it holds; after kTickAndBar, write_bar()
  // writes the derived bar into another. Tick frames have no effect (kNone).
  TickWritten decode_tick_into(StreamMsgType code, std::span<const uint8_t> payload,
                               VelaEvent& slot);
  // The bar that the last decode_tick_into() derived; only right after it gave kTickAndBar.
  void write_bar(VelaEvent& slot) const;

 private:
  friend class FrameDecoderTestPeer;  // tests see the delta state

  DecodedFrame decode_tick(StreamMsgType code, std::span<const uint8_t> payload);
  // Decodes a tick frame, handing its own event (a VelaEvent alternative) to `put`.
  template <typename Put>
  TickWritten decode_tick_with(StreamMsgType code, std::span<const uint8_t> payload, Put&& put);

  const bool derive_ohlcvc_;
  DeltaState delta_;
  // The bar derived from the last trade, and its contract.
  const OhlcvcAccumulator* bar_ = nullptr;
  int32_t bar_id_ = 0;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_FRAME_DECODER_H_
