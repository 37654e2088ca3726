// Copyright (c) Kestrix developers.

#include "vela/socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "vela/wakeup_fd.h"

namespace kestrix::vela {
namespace {

using std::chrono::milliseconds;

// A raised wake-up ends a wait that would otherwise last an hour, and reads as a time-out; a
// ready socket still wins over it, so that bytes already there are read first.
TEST(WaitReadyTest, AWakeupEndsTheWaitAsATimeOutUnlessTheSocketIsReady) {
  struct Case {
    const char* name;
    bool peer_wrote;
    bool raised;
    milliseconds timeout;
    int expected;
  };
  const Case cases[] = {
      {"nothing happens", false, false, milliseconds(5), 0},
      {"data waits", true, false, std::chrono::hours(1), 1},
      {"woken", false, true, std::chrono::hours(1), 0},
      {"data and woken", true, true, std::chrono::hours(1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    WakeupFd wakeup;
    ASSERT_GE(wakeup.fd(), 0);
    if (c.peer_wrote) {
      ASSERT_EQ(::write(fds[1], "x", 1), 1);
    }
    if (c.raised) {
      wakeup.raise();
      wakeup.raise();  // raising again changes nothing
    }
    EXPECT_EQ(wait_ready(fds[0], POLLIN, c.timeout, wakeup.fd()), c.expected);
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace kestrix::vela
