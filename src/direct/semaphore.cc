// Copyright (c) Kestrix developers.

#include "direct/semaphore.h"

#include <algorithm>

namespace kestrix::direct {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    Release();
    semaphore_ = other.semaphore_;
    other.semaphore_ = nullptr;
  }
  return *this;
}

void Semaphore::Permit::Release() {
  if (semaphore_ != nullptr) {
    semaphore_->Return();
    semaphore_ = nullptr;
  }
}

Semaphore::Semaphore(uint64_t permits) : available_(std::min(permits, kMaxPermits)) {}

Semaphore::Permit Semaphore::Acquire() {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return ticket == now_serving_ && available_ > 0; });
  --available_;
  ++now_serving_;
  // The next in line may find a permit free too.
  if (now_serving_ != next_ticket_ && available_ > 0) cv_.notify_all();
  return Permit(this);
}

void Semaphore::Return() {
  {
    std::lock_guard lock(mu_);
    ++available_;
  }
  cv_.notify_all();
}

uint64_t Semaphore::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

uint64_t Semaphore::waiting() const {
  std::lock_guard lock(mu_);
  return next_ticket_ - now_serving_;
}

}  // namespace kestrix::direct
