// Copyright (c) Kestrix developers.

#include "parent_connections.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace kestrix {

namespace {

// What the process knows of its own connections. Locked across a fork, so that the child finds it
// whole.
struct Known {
  std::mutex mutex;
  std::vector<int> descriptors;
  std::vector<ParentPeer::Address> peers;  // one entry per registration
};

Known& known() {
  static Known* instance = new Known;  // never destroyed: fork handlers may run at exit
  return *instance;
}

// The canonical form: IPv4 as IPv4-mapped IPv6, then the port in network order.
bool ToAddress(const sockaddr* address, ParentPeer::Address* out) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(out->data(), &v6->sin6_addr, 16);
    std::memcpy(out->data() + 16, &v6->sin6_port, 2);
    return true;
  }
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(out->data(), kMapped, 12);
    std::memcpy(out->data() + 12, &v4->sin_addr, 4);
    std::memcpy(out->data() + 16, &v4->sin_port, 2);
    return true;
  }
  return false;
}

// Whether `fd` is a TCP connection to one of `peers`.
bool ConnectedToOneOf(int fd, const std::vector<ParentPeer::Address>& peers) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return false;
  }
  sockaddr_storage peer{};
  length = sizeof peer;
  ParentPeer::Address address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      !ToAddress(reinterpret_cast<const sockaddr*>(&peer), &address)) {
    return false;
  }
  return std::find(peers.begin(), peers.end(), address) != peers.end();
}

// The descriptors open in this process that are connections to one of `peers`.
std::vector<int> ConnectionsTo(const std::vector<ParentPeer::Address>& peers) {
  std::vector<int> found;
  if (peers.empty()) return found;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/fd"), closedir);
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir.get())) continue;
    if (ConnectedToOneOf(static_cast<int>(fd), peers)) found.push_back(static_cast<int>(fd));
  }
  return found;
}

void Lock() { known().mutex.lock(); }
void Unlock() { known().mutex.unlock(); }

// In the child, while it has no other thread: each inherited connection becomes a socket that
// was never connected, under the same number, so that every later use of it fails (a write with
// EPIPE, a read or shutdown with ENOTCONN) and its close closes only the stand-in.
void ReplaceInChild() {
  Known& k = known();
  std::vector<int> inherited = ConnectionsTo(k.peers);
  inherited.insert(inherited.end(), k.descriptors.begin(), k.descriptors.end());
  if (!inherited.empty()) {
    const int dead = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int fd : inherited) {
      // Without a stand-in, closing is the one way left to keep off the parent's connection.
      if (dead < 0 || dup3(dead, fd, O_CLOEXEC) < 0) close(fd);
    }
    if (dead >= 0) close(dead);
  }
  // The child's registrations start empty: what it opens later is its own.
  k.descriptors.clear();
  k.mutex.unlock();
}

}  // namespace

void install_parent_connection_handlers() {
  static std::once_flag installed;
  std::call_once(installed, [] { pthread_atfork(Lock, Unlock, ReplaceInChild); });
}

void keep_in_parent(int fd) {
  install_parent_connection_handlers();
  Known& k = known();
  const std::lock_guard<std::mutex> lock(k.mutex);
  k.descriptors.push_back(fd);
}

void forget_in_parent(int fd) {
  Known& k = known();
  const std::lock_guard<std::mutex> lock(k.mutex);
  const auto it = std::find(k.descriptors.begin(), k.descriptors.end(), fd);
  if (it != k.descriptors.end()) k.descriptors.erase(it);
}

ParentPeer::ParentPeer(const std::string& host, uint16_t port) {
  install_parent_connection_handlers();
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list) == 0) {
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      Address address;
      if (ToAddress(ai->ai_addr, &address)) addresses_.push_back(address);
    }
    freeaddrinfo(list);
  }
  Known& k = known();
  const std::lock_guard<std::mutex> lock(k.mutex);
  k.peers.insert(k.peers.end(), addresses_.begin(), addresses_.end());
}

ParentPeer::~ParentPeer() {
  Known& k = known();
  const std::lock_guard<std::mutex> lock(k.mutex);
  for (const Address& address : addresses_) {
    const auto it = std::find(k.peers.begin(), k.peers.end(), address);
    if (it != k.peers.end()) k.peers.erase(it);
  }
}

}  // namespace kestrix
