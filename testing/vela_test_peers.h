// Copyright (c) Kestrix developers.
//
// What tests read inside the streaming protocol's classes, and the library itself never needs.

#ifndef KESTRIX_TESTING_VELA_TEST_PEERS_H_
#define KESTRIX_TESTING_VELA_TEST_PEERS_H_

#include <cstddef>

#include "vela/delta_state.h"
#include "vela/frame_decoder.h"
#include "vela/framing.h"

namespace kestrix::vela {

class FrameReaderTestPeer {
 public:
  // Bytes received and not yet handed out as frames.
  static size_t buffered(const FrameReader& reader) { return reader.end_ - reader.pos_; }
};

class DeltaStateTestPeer {
 public:
  // How many (code, contract id) keys have a previous tick.
  static size_t prev_tick_count(const DeltaState& state) { return state.prev_ticks_.size(); }
};

class FrameDecoderTestPeer {
 public:
  // The previous ticks and the running bars.
  static const DeltaState& delta(const FrameDecoder& decoder) { return decoder.delta_; }
};

}  // namespace kestrix::vela

#endif  // KESTRIX_TESTING_VELA_TEST_PEERS_H_
