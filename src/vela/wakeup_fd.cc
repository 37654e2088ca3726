// Copyright (c) Kestrix developers.

#include "vela/wakeup_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kestrix::vela {

WakeupFd::WakeupFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeupFd::~WakeupFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeupFd::raise() {
  if (fd_ < 0) return;
  // A counter already at its maximum refuses the write but stays readable.
  const uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

}  // namespace kestrix::vela
