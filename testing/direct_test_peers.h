// Copyright (c) Kestrix developers.
//
// What tests read inside the historical client's classes, and the library itself never needs.

#ifndef KESTRIX_TESTING_DIRECT_TEST_PEERS_H_
#define KESTRIX_TESTING_DIRECT_TEST_PEERS_H_

#include <cstdint>
#include <mutex>

#include "direct/client.h"
#include "direct/semaphore.h"

namespace kestrix::direct {

class SemaphoreTestPeer {
 public:
  // Permits free right now.
  static uint64_t available(const Semaphore& semaphore) {
    std::lock_guard lock(semaphore.mu_);
    return semaphore.available_;
  }

  // Callers waiting right now: every ticket drawn and not yet served, less those that left.
  static uint64_t waiting(const Semaphore& semaphore) {
    std::lock_guard lock(semaphore.mu_);
    return semaphore.next_ticket_ - semaphore.now_serving_ - semaphore.left_.size();
  }
};

class DirectClientTestPeer {
 public:
  // The same, for the client's request semaphore.
  static uint64_t permits_free(const DirectClient& client) {
    return SemaphoreTestPeer::available(*client.request_semaphore_);
  }
  static uint64_t waiting(const DirectClient& client) {
    return SemaphoreTestPeer::waiting(*client.request_semaphore_);
  }
};

}  // namespace kestrix::direct

#endif  // KESTRIX_TESTING_DIRECT_TEST_PEERS_H_
