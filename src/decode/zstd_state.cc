// Copyright (c) Kestrix developers.

#include "decode/zstd_state.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrix::decode {

thread_local std::unique_ptr<ZstdState> ZstdState::this_thread_;

ZstdState::ZstdState(ZSTD_DCtx* context)
    : context_(context),
      buffer_(std::make_unique_for_overwrite<char[]>(kInitialCapacity)),
      capacity_(kInitialCapacity) {}

ZstdState& ZstdState::ForThisThread() {
  // Only a thread's first call creates the state. If ZSTD_createDCtx returns null the process
  // aborts, so any reference returned here holds a context.
  if (!this_thread_) [[unlikely]] {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) {
      std::fputs("zstd decompressor creation failed (possible OOM)\n", stderr);
      std::abort();
    }
    this_thread_.reset(new ZstdState(context));
  }
  return *this_thread_;
}

void ZstdState::ReleaseLargeBuffer() {
  // Resetting capacity_ to 0 makes the next Decompress allocate afresh, at the size that chunk
  // needs.
  if (this_thread_ && this_thread_->capacity_ > kMaxKeptCapacity) {
    this_thread_->buffer_.reset();
    this_thread_->capacity_ = 0;
  }
}

Result<std::string_view> ZstdState::Decompress(std::string_view frame, int32_t original_size) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  uint64_t destination;
  // ZSTD_getFrameContentSize reports an absent size or a bad header with two sentinels. Only a
  // real size becomes the destination; otherwise original_size 3000000 gives 3000000, and -5 gives
  // 1 MiB.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    destination = declared;
  } else {
    // An unreadable frame header also lands here; decompression then names the fault.
    destination = std::max<uint64_t>(kInitialCapacity, std::max(original_size, 0));
  }
  if (destination > kMaxDestination) {
    return Error::Decompress("decompressed size " + std::to_string(destination) +
                             " exceeds the limit of " + std::to_string(kMaxDestination) + " bytes");
  }
  if (destination > capacity_) {
    // The old contents are dead: release them before allocating the larger buffer.
    buffer_.reset();
    capacity_ = 0;
    // Rounds up to a power of two: a 3000000-byte destination gets a 4194304-byte buffer, which
    // later chunks up to that size reuse.
    const size_t grown =
        std::max(kInitialCapacity, std::bit_ceil(static_cast<size_t>(destination)));
    buffer_ = std::make_unique_for_overwrite<char[]>(grown);
    capacity_ = grown;
  }
  // The output size passed is destination, not capacity_.
  const size_t size =
      ZSTD_decompressDCtx(context_.get(), buffer_.get(), destination, frame.data(), frame.size());
  if (ZSTD_isError(size)) return Error::Decompress(ZSTD_getErrorName(size));
  return std::string_view(buffer_.get(), size);
}

}  // namespace kestrix::decode
