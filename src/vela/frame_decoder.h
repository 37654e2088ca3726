// Copyright (c) Kestrix developers.
//
// FrameDecoder: what the I/O thread makes of every frame it reads after the login. A tick frame
// is decoded in place into a ring slot, with the bar it derives beside it; any other frame turns
// into at most one control event and what it does to the state the connection shares with its
// client (the authenticated and shutdown flags, the contract map), which the decoder never
// touches itself. It keeps the tick decoder and the OHLCVC bars derived from trades. One decoder
// per connection, used only by its I/O thread.
//
//   // slot(): the ring's next slot, ring.try_claim() once the ring has room (the I/O loop waits
//   // for it its own way); each event written there counts once committed.
//   FrameDecoder decoder(/*derive_ohlcvc=*/true);
//   if (tick_field_count(frame.code) > 0) {
//     DecodedTick tick = decoder.decode_tick_into(frame.code, frame.payload, *slot());
//     if (tick.written) ring.commit();
//     if (tick.bar) *slot() = VelaEvent{*tick.bar}, ring.commit();
//   } else {
//     DecodedControl out = decoder.decode_control(frame.code, frame.payload);
//     apply(out.effect);  // before publishing, so that the caller alone decides what follows
//     if (out.event) *slot() = std::move(*out.event), ring.commit();
//   }
//   ring.flush();  // once the frames at hand are done

#ifndef KESTRIX_VELA_FRAME_DECODER_H_
#define KESTRIX_VELA_FRAME_DECODER_H_

#include <cstdint>
#include <optional>
#include <span>

#include "vela/delta_state.h"
#include "vela/events.h"
#include "vela/framing.h"
#include "vela/protocol.h"

namespace kestrix::vela {

// What a frame does to the state shared with the client.
struct FrameEffect {
  enum class Kind {
    kNone,
    kLoggedIn,          // METADATA: the session is authenticated (again)
    kLoggedOut,         // DISCONNECTED for a passing reason: suspended until a METADATA
    kStopped,           // DISCONNECTED for a permanent reason: logged out, and the connection ends
    kContractAssigned,  // CONTRACT: `assigned` goes into the map
    kContractsCleared,  // START, STOP: every contract id is forgotten
  };

  Kind kind = Kind::kNone;
  ContractMessage assigned{};  // for kContractAssigned only
};

// What FrameDecoder::decode_control() made of a frame.
struct DecodedControl {
  std::optional<VelaEvent> event;
  FrameEffect effect;
};

// What FrameDecoder::decode_tick_into() wrote, and the bar it derived.
struct DecodedTick {
  bool written = false;  // the slot holds the frame's event; false when the frame yields none
  // A bar derived from the trade, to be published after it; it points into the decoder and stays
  // valid until the decoder's next call.
  const VelaEvent::Ohlcvc* bar = nullptr;
};

class FrameDecoder {
 public:
  // `derive_ohlcvc` makes every trade of a contract with a running bar yield the updated bar as a
  // second event.
  explicit FrameDecoder(bool derive_ohlcvc);

  // For a tick frame (tick_field_count(code) > 0: QUOTE, TRADE, OPEN_INTEREST, OHLCVC): writes
  // the tick into `slot`, reusing the kind of event it holds, so that the I/O thread fills ring
  // slots with nothing in between; nothing after the skip marker; RawData for a payload without a
  // tick. A server bar (re)starts the contract's running bar. Tick frames change no shared state.
  // Allocates nothing once the frame's (code, contract) has been seen.
  DecodedTick decode_tick_into(StreamMsgType code, std::span<const uint8_t> payload,
                               VelaEvent& slot);

  // For any other frame, by message code:
  //   METADATA      LoginSuccess (payload as lossy UTF-8); kLoggedIn
  //   ERROR         ServerError (lossy UTF-8)
  //   DISCONNECTED  Disconnected; kStopped for a permanent reason, else kLoggedOut
  //   CONTRACT      ContractAssigned, kContractAssigned; Error if it does not parse
  //   REQ_RESPONSE  ReqResponse; Error if it does not parse
  //   START / STOP  MarketOpen / MarketClose; forget every previous tick and bar;
  //                 kContractsCleared
  //   others        nothing
  // Never fails.
  DecodedControl decode_control(StreamMsgType code, std::span<const uint8_t> payload);

 private:
  friend class FrameDecoderTestPeer;  // tests see the delta state

  const bool derive_ohlcvc_;
  DeltaState delta_;
  VelaEvent::Ohlcvc bar_{};  // the bar derived from the last trade
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_FRAME_DECODER_H_
