// Copyright (c) Kestrix developers.

#include "log.h"

#include <mutex>

namespace kestrix::log {

namespace internal {
// Starts above kError, so enabled() is false for every level until a sink is installed.
std::atomic<int> min_level{static_cast<int>(Level::kError) + 1};
}  // namespace internal

namespace {

// The process-wide sink; replaced rarely (tests), read on every enabled event.
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<Sink> sink;
};

SinkSlot& Slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

// Stored under the lock, so concurrent installs leave min_level matching the installed sink.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  SinkSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  int level = sink ? static_cast<int>(sink->min_level()) : static_cast<int>(Level::kError) + 1;
  std::swap(slot.sink, sink);
  internal::min_level.store(level, std::memory_order_relaxed);
  // After the swap, `sink` holds the previous sink.
  return sink;
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  if (!enabled(level)) return;
  std::shared_ptr<Sink> sink;
  {
    SinkSlot& slot = Slot();
    std::lock_guard lock(slot.mu);
    // The copy keeps the sink alive through write() even if it is replaced meanwhile, and write()
    // runs without the lock.
    sink = slot.sink;
  }
  // The relaxed check above may have seen an older sink's level, so the level is checked again
  // against the sink actually copied.
  if (!sink || level < sink->min_level()) return;
  sink->write(Event{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
}

}  // namespace kestrix::log
