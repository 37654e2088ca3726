// Copyright (c) Kestrix developers.
//
// WakeupFd: a descriptor that a stop makes readable once and for all, so that a thread waiting
// in poll() for the socket wakes at once instead of at the end of its read time-out. It is never
// drained: after raise(), every wait that includes it ends immediately.
//
// When the system refuses a descriptor, fd() is -1 and raise() does nothing: waits then end at
// their time-out, as they would without one.

#ifndef KESTRIX_VELA_WAKEUP_FD_H_
#define KESTRIX_VELA_WAKEUP_FD_H_

namespace kestrix::vela {

class WakeupFd {
 public:
  WakeupFd();
  ~WakeupFd();
  WakeupFd(const WakeupFd&) = delete;
  WakeupFd& operator=(const WakeupFd&) = delete;

  // Makes fd() readable for good. Safe from any thread, any number of times.
  void raise();

  int fd() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_WAKEUP_FD_H_
