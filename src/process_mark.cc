// Copyright (c) Kestrix developers.

#include "process_mark.h"

#include <pthread.h>

#include <mutex>
#include <new>

namespace kestrix {

std::atomic<uint64_t> ProcessMark::generation_{0};

void ProcessMark::in_child() { generation_.fetch_add(1, std::memory_order_relaxed); }

ProcessMark::ProcessMark() {
  static std::once_flag registered;
  // Registering fails only for want of memory; the next mark then tries again.
  std::call_once(registered, [] {
    if (pthread_atfork(nullptr, nullptr, in_child) != 0) throw std::bad_alloc();
  });
  value_ = generation_.load(std::memory_order_relaxed);
}

}  // namespace kestrix
