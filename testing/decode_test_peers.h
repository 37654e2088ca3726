// Copyright (c) Kestrix developers.
//
// What tests read inside the decoding classes, and the library itself never needs.

#ifndef KESTRIX_TESTING_DECODE_TEST_PEERS_H_
#define KESTRIX_TESTING_DECODE_TEST_PEERS_H_

#include <cstddef>

#include "decode/chunk_parser.h"
#include "decode/zstd_state.h"

namespace kestrix::decode {

class ZstdStateTestPeer {
 public:
  // The calling thread's state, or nullptr before its first compressed chunk.
  static const ZstdState* IfCreated() { return ZstdState::this_thread_.get(); }
  // The size of the calling thread's destination buffer; its state must exist.
  static size_t capacity() { return ZstdState::this_thread_->capacity_; }
};

class ChunkParserTestPeer {
 public:
  // Rows per slice instead of kSliceRows (`rows` > 0), so that a few rows fill slices too.
  template <typename Record>
  static void set_slice_rows(ChunkParser<Record>& parser, size_t rows) {
    parser.slice_rows_ = rows;
  }
};

}  // namespace kestrix::decode

#endif  // KESTRIX_TESTING_DECODE_TEST_PEERS_H_
