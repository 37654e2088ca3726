// Copyright (c) Kestrix developers.
//
// SharedState: what one streaming connection's client, I/O thread and ping thread share. The
// flags are plain atomics, read with loads and written with stores, but for the one exchange by
// which request_shutdown() tells the first stop from a later one; the contract map has its own
// lock. A stop wakes the ping thread at once instead of after its sleep, and the I/O thread's read
// at once instead of at its time-out.

#ifndef KESTRIX_VELA_SHARED_STATE_H_
#define KESTRIX_VELA_SHARED_STATE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vela/contract_map.h"
#include "vela/wakeup_fd.h"

namespace kestrix::vela {

struct SharedState {
  // Sets `shutdown`, wakes every wait_for_shutdown() and raises `stop_wakeup`. Returns the
  // flag's previous value.
  bool request_shutdown() {
    bool was;
    {
      std::lock_guard lock(wake_mu);
      was = shutdown.exchange(true, std::memory_order_acq_rel);
    }
    wake.notify_all();
    stop_wakeup.raise();
    return was;
  }

  // Sleeps for `period`, or less when request_shutdown() is called; true when `shutdown` is set.
  bool wait_for_shutdown(std::chrono::milliseconds period) {
    std::unique_lock lock(wake_mu);
    return wake.wait_for(lock, period, [this] { return shutdown.load(std::memory_order_acquire); });
  }

  std::atomic<bool> shutdown{false};
  std::atomic<bool> authenticated{true};  // made after a successful login
  ContractMap contracts;

  std::mutex wake_mu;
  std::condition_variable wake;
  // Raised by request_shutdown(); the I/O thread's stream waits on it (TlsStream::set_read_wakeup).
  WakeupFd stop_wakeup;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_SHARED_STATE_H_
