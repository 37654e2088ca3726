// Copyright (c) Kestrix developers.

#include "parent_connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace kestrix {
namespace {

// A TCP connection on loopback: the client end, and the server's end of it. The client's socket
// may be an IPv6 one, connected to the IPv4-mapped address (as gRPC's are).
struct Loopback {
  int client = -1;
  int server = -1;
  uint16_t port = 0;

  explicit Loopback(bool mapped = false) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener: " << errno;
    }
    port = ntohs(address.sin_port);
    sockaddr_in6 mapped_address{};
    mapped_address.sin6_family = AF_INET6;
    mapped_address.sin6_port = address.sin_port;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped_address.sin6_addr);
    client = socket(mapped ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int connected = mapped ? connect(client, reinterpret_cast<sockaddr*>(&mapped_address),
                                           sizeof mapped_address)
                                 : connect(client, reinterpret_cast<sockaddr*>(&address), length);
    if (connected != 0) ADD_FAILURE() << "no connection: " << errno;
    server = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~Loopback() {
    close(client);
    close(server);
  }
};

// What a child made by fork finds, and may do, with the connection it inherited.
enum class ChildUse { kNothing, kWrite, kShutdown, kClose };

// Forks; the child uses `fd` as told and exits 0 when its use failed or had no effect on the
// connection (it reaches its exit with 1 when its write went through).
int ForkAndUse(int fd, ChildUse use) {
  const pid_t pid = fork();
  if (pid == 0) {
    int failed = 0;
    switch (use) {
      case ChildUse::kNothing: break;
      case ChildUse::kWrite: failed = send(fd, "x", 1, MSG_NOSIGNAL) < 0 ? 0 : 1; break;
      case ChildUse::kShutdown: shutdown(fd, SHUT_RDWR); break;
      case ChildUse::kClose: close(fd); break;
    }
    _exit(failed);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the parent's connection still carries a byte each way.
void ExpectWhole(const Loopback& link) {
  ASSERT_EQ(send(link.client, "p", 1, MSG_NOSIGNAL), 1);
  char byte = 0;
  ASSERT_EQ(recv(link.server, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'p') << "the child's byte reached the server";
  ASSERT_EQ(send(link.server, "q", 1, MSG_NOSIGNAL), 1);
  ASSERT_EQ(recv(link.client, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'q');
  pollfd nothing_more{link.server, POLLIN, 0};
  EXPECT_EQ(poll(&nothing_more, 1, 0), 0);
}

struct Case {
  const char* name;
  ChildUse use;
};
constexpr Case kUses[] = {
    {"nothing", ChildUse::kNothing},
    {"a write", ChildUse::kWrite},
    {"a shutdown", ChildUse::kShutdown},
    {"a close", ChildUse::kClose},
};

TEST(ParentConnections, AChildCannotUseAConnectionKeptByItsDescriptor) {
  for (const Case& c : kUses) {
    SCOPED_TRACE(c.name);
    Loopback link;
    keep_in_parent(link.client);
    EXPECT_EQ(ForkAndUse(link.client, c.use), 0);
    ExpectWhole(link);
    forget_in_parent(link.client);
  }
}

TEST(ParentConnections, AChildCannotUseAConnectionToAKeptPeer) {
  for (const bool mapped : {false, true}) {
    for (const Case& c : kUses) {
      SCOPED_TRACE(std::string(c.name) + (mapped ? ", IPv6 socket" : ""));
      Loopback link(mapped);
      const ParentPeer peer("127.0.0.1", link.port);
      EXPECT_EQ(ForkAndUse(link.client, c.use), 0);
      ExpectWhole(link);
    }
  }
}

TEST(ParentConnections, WhatIsNotKeptIsLeftToTheChild) {
  Loopback forgotten;
  keep_in_parent(forgotten.client);
  forget_in_parent(forgotten.client);
  Loopback other_peer;
  const ParentPeer peer("127.0.0.2", other_peer.port);  // the same port on another address
  for (const Loopback* link : {&forgotten, &other_peer}) {
    EXPECT_EQ(ForkAndUse(link->client, ChildUse::kWrite), 1);
    char byte = 0;
    EXPECT_EQ(recv(link->server, &byte, 1, 0), 1);
  }
}

TEST(ParentConnections, APeerIsKeptOnlyWhileItsObjectLives) {
  Loopback link;
  { const ParentPeer peer("127.0.0.1", link.port); }
  EXPECT_EQ(ForkAndUse(link.client, ChildUse::kWrite), 1);
}

}  // namespace
}  // namespace kestrix
