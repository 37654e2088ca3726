// Copyright (c) Kestrix developers.
//
// The fake servers' sockets behave as a real server's: a connection they accept sends small
// writes at once, so that no answer waits for the client's delayed ACK.

#include "testing/tls_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrix::testing {
namespace {

TEST(TlsListenerTest, AcceptedConnectionsSendSmallWritesAtOnce) {
  const int kFlags[] = {0, SOCK_NONBLOCK};  // the blocking and the polling servers'
  for (const int flags : kFlags) {
    SCOPED_TRACE(flags);
    const LoopbackListener listener = ListenOnLoopback("127.0.0.1", 0, "test");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int accepted = AcceptConnection(listener.fd, flags);
    ASSERT_GE(accepted, 0);
    int no_delay = 0;
    socklen_t len = sizeof no_delay;
    ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &no_delay, &len), 0);
    EXPECT_NE(no_delay, 0);
    ::close(accepted);
    ::close(client);
    ::close(listener.fd);
  }
}

}  // namespace
}  // namespace kestrix::testing
