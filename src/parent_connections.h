// Copyright (c) Kestrix developers.
//
// Connections that stay with the process that opened them. A child made by fork inherits every
// descriptor, and with it the parent's TLS sessions: one record written or read by the child, or
// one shutdown() (which acts on the socket both share), corrupts or ends the parent's connection.
// gRPC's threads, restarted in a child, go on servicing the connections their parent had (a
// keep-alive ping is enough to break one). So the child's fork handler, before any other thread
// runs, puts an unconnected socket in place of every inherited connection known here: whatever the
// child then does with it fails in the child alone, and the parent's connection stays whole.
//
// A connection is known by its descriptor (those we open ourselves), or by its peer's address
// (gRPC's, whose descriptors we never see; the child looks for them among its descriptors).
//
//   keep_in_parent(fd);         // after connecting
//   forget_in_parent(fd);       // before closing
//   const ParentPeer peer("kora.example", 443);  // for as long as a channel to it lives

#ifndef KESTRIX_PARENT_CONNECTIONS_H_
#define KESTRIX_PARENT_CONNECTIONS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrix {

// Registers the fork handlers that do the replacing, the first time only. A layer that has fork
// handlers of its own calls this before registering them, so that in a child the replacing comes
// first. Registering a connection calls it too.
void install_parent_connection_handlers();

// Marks the connected socket `fd` as its process's own, until forget_in_parent(fd).
void keep_in_parent(int fd);
void forget_in_parent(int fd);

// Marks every TCP connection to `host` (a name, or an address, an IPv6 one in brackets or not)
// on `port` as its process's own while the object lives. The name is resolved once, here.
class ParentPeer {
 public:
  ParentPeer(const std::string& host, uint16_t port);
  ~ParentPeer();
  ParentPeer(const ParentPeer&) = delete;
  ParentPeer& operator=(const ParentPeer&) = delete;

  // An IPv6 address (an IPv4 one mapped into it) and a port.
  using Address = std::array<uint8_t, 18>;

 private:
  std::vector<Address> addresses_;
};

}  // namespace kestrix

#endif  // KESTRIX_PARENT_CONNECTIONS_H_
