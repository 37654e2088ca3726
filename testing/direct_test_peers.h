// Copyright (c) Kestrix developers.
//
// What tests read inside the historical client's classes, and the library itself never needs.

#ifndef KESTRIX_TESTING_DIRECT_TEST_PEERS_H_
#define KESTRIX_TESTING_DIRECT_TEST_PEERS_H_

#include <cstdint>
#include <mutex>
#include <utility>

#include "beta_endpoints.pb.h"
#include "decode/table.h"
#include "direct/cancellation.h"
#include "direct/client.h"
#include "direct/client_impl.h"
#include "direct/semaphore.h"
#include "direct/service_client.h"
#include "result.h"

namespace kestrix::direct {

// The status that ended `stream`, as its TakeEnd() gives it (code 0 after a clean end; code -1,
// with the error's text, for an error that carries no status). Takes it: once per stream.
inline Status EndStatus(ResponseStream& stream) {
  Result<void> end = stream.TakeEnd();
  if (end.ok()) return Status{};
  if (const Status* status = end.error().status()) return *status;
  return Status{-1, end.error().text(), {}};
}

class SemaphoreTestPeer {
 public:
  // Permits free right now.
  static uint64_t available(const Semaphore& semaphore) {
    std::lock_guard lock(semaphore.mu_);
    return semaphore.available_;
  }

  // The semaphore's lock, for a test that holds it across a fork.
  static std::mutex& mutex(Semaphore& semaphore) { return semaphore.mu_; }

  // Callers waiting right now: every ticket drawn and not yet served, less those that left.
  static uint64_t waiting(const Semaphore& semaphore) {
    std::lock_guard lock(semaphore.mu_);
    return semaphore.next_ticket_ - semaphore.now_serving_ - semaphore.left_.size();
  }
};

// Reads the client's state through DirectClient::Impl::Of(), so that the client's header, which
// users include, grants the tests nothing.
class DirectClientTestPeer {
 public:
  // The same, for the client's request semaphore.
  static uint64_t permits_free(const DirectClient& client) {
    return SemaphoreTestPeer::available(DirectClient::Impl::Of(client).request_semaphore);
  }
  static uint64_t waiting(const DirectClient& client) {
    return SemaphoreTestPeer::waiting(DirectClient::Impl::Of(client).request_semaphore);
  }

  // A fresh copy of the client's request header.
  static BetaEndpoints::QueryInfo query_info(const DirectClient& client) {
    return DirectClient::Impl::Of(client).query_info();
  }
  // A service client of the client's own, as each of its calls makes.
  static BetaVelmoraClient stub(const DirectClient& client) {
    return DirectClient::Impl::Of(client).stub();
  }
  // What a text operation makes of its answer stream before it decodes the column.
  static Result<decode::DataTable> collect_stream(ResponseStream stream,
                                                  const Cancellation* cancel = nullptr) {
    return DirectClient::Impl::collect_stream(std::move(stream), cancel);
  }
};

}  // namespace kestrix::direct

#endif  // KESTRIX_TESTING_DIRECT_TEST_PEERS_H_
