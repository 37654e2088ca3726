// Copyright (c) Kestrix developers.

#include "process_mark.h"

#include <pthread.h>

#include <cstdlib>
#include <limits>

namespace kestrix {

namespace {

constexpr uint64_t kNoClient = std::numeric_limits<uint64_t>::max();

// The generation of the process of this line that first began to make a client, or kNoClient.
std::atomic<uint64_t> client_begun_in{kNoClient};

}  // namespace

std::atomic<uint64_t> ProcessMark::generation_{0};

void ProcessMark::in_child() { generation_.fetch_add(1, std::memory_order_relaxed); }

// At load, while only the loading thread runs; it fails only for want of memory, and a library
// that cannot tell its processes apart must not run at all.
const bool ProcessMark::registered_ = [] {
  if (pthread_atfork(nullptr, nullptr, in_child) != 0) std::abort();
  return true;
}();

Result<void> begin_client() {
  // Marked before the caller goes on to any lock, so that a child forked from here on refuses;
  // a mark already there, this process's own or an ancestor's, stays.
  uint64_t none = kNoClient;
  client_begun_in.compare_exchange_strong(none,
                                          ProcessMark::generation_.load(std::memory_order_relaxed));
  return clients_usable_here();
}

Result<void> clients_usable_here() {
  const uint64_t begun = client_begun_in.load(std::memory_order_acquire);
  if (begun == kNoClient || begun == ProcessMark::generation_.load(std::memory_order_relaxed)) {
    return {};
  }
  return Error::Forked();
}

}  // namespace kestrix
