// Copyright (c) Kestrix developers.
//
// Opening the streaming connection: the servers are tried once each, in order, and the first
// that accepts TCP within the connect limit gives a TLS stream (with the login's read time-out)
// and its "host:port" text. The TLS handshake itself runs on the stream's first write or read, so
// certificate and handshake failures surface there as Error::Io. Nothing retries or reconnects.

#ifndef KESTRIX_VELA_CONNECTION_H_
#define KESTRIX_VELA_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "vela/tls_stream.h"
#include "wiring.h"

namespace kestrix::vela {

using ServerList = std::vector<std::pair<std::string, uint16_t>>;

struct Connection {
  std::unique_ptr<TlsStream> stream;
  std::string server;  // "{host}:{port}" of the server that answered
};

// connect_to_servers over `wiring.vela_servers`.
Result<Connection> connect(const Wiring& wiring);

// Tries each server in order; returns the first connection, or the last server's error. An empty
// list is Error::VelaConnection "no servers configured". Trust anchors and time limits come from
// `wiring`.
Result<Connection> connect_to_servers(const ServerList& servers, const Wiring& wiring);

// One attempt at one server:
//   - "invalid address '{host}:{port}': {reason}" (VelaConnection) when the name resolves to
//     nothing;
//   - Error::Io when TCP cannot be opened within the connect limit or no-delay is refused;
//   - "invalid TLS server name '{host}': {reason}" (VelaConnection) for a host that is neither a
//     DNS name nor an IP address;
//   - "TLS setup for {host}:{port} failed: {reason}" (VelaConnection) when the TLS client cannot
//     be made.
Result<std::unique_ptr<TlsStream>> try_connect(const std::string& host, uint16_t port,
                                               const Wiring& wiring);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_CONNECTION_H_
