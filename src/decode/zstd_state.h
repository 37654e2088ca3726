// Copyright (c) Kestrix developers.
//
// The per-thread zstd state: one decompression context and one reusable destination buffer,
// created on the thread's first compressed chunk and freed when the thread ends. Each thread uses
// only its own, so decompression takes no lock.

#ifndef KESTRIX_DECODE_ZSTD_STATE_H_
#define KESTRIX_DECODE_ZSTD_STATE_H_

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "result.h"

namespace kestrix::decode {

class ZstdState {
 public:
  // The buffer starts at 1 MiB; that is also the destination when neither the frame nor the
  // chunk says more.
  static constexpr size_t kInitialCapacity = size_t{1} << 20;
  // Larger destinations are refused rather than allocated.
  static constexpr uint64_t kMaxDestination = uint64_t{256} << 20;
  // The most buffer a thread keeps while it waits for its next piece of work.
  static constexpr size_t kMaxKeptCapacity = size_t{16} << 20;

  // The calling thread's state, created on first use. Failing to create the context ends the
  // process ("zstd decompressor creation failed (possible OOM)"); the state then stays uncreated.
  static ZstdState& ForThisThread();
  // Frees the calling thread's buffer if it has grown beyond kMaxKeptCapacity, so that one
  // unusual chunk does not pin its memory for the life of the thread; a later chunk allocates
  // anew. For a thread that has finished a piece of work and may now sit idle.
  static void ReleaseLargeBuffer();

  ZstdState(const ZstdState&) = delete;
  ZstdState& operator=(const ZstdState&) = delete;

  // Decompresses one frame. The destination is the frame's declared content size when it has
  // one, else max(1 MiB, original_size), a negative original_size counting as 0; so whether a
  // chunk decodes never depends on what the thread decoded before. Fails with Error::Decompress
  // for a destination above kMaxDestination or on any zstd error (the zstd error name). The view
  // stays valid until the next call on this thread.
  Result<std::string_view> Decompress(std::string_view frame, int32_t original_size);

 private:
  struct ContextDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  };

  friend class ZstdStateTestPeer;  // tests see each thread's state and its buffer

  explicit ZstdState(ZSTD_DCtx* context);

  // The thread's own state, created on its first compressed chunk; destroyed, with the context and
  // the buffer, when the thread ends.
  static thread_local std::unique_ptr<ZstdState> this_thread_;

  std::unique_ptr<ZSTD_DCtx, ContextDeleter> context_;
  // Grows in powers of two, from 1 MiB, to hold the largest destination seen; shrinks only by
  // ReleaseLargeBuffer. Chunks of slightly different sizes would otherwise reallocate it time and
  // again, and each large free moves the C library's thresholds so that it hands the memory of
  // every decoded table back to the system: the next table then pays a page fault per page.
  // (Buffers above kMaxKeptCapacity are mapped on their own: freeing them moves no threshold.)
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
};

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_ZSTD_STATE_H_
