// Copyright (c) Kestrix developers.
//
// The gRPC channel to a KORA server: choosing the trust anchors, setting the channel up and
// waiting for its first connection.

#ifndef KESTRIX_DIRECT_CHANNEL_H_
#define KESTRIX_DIRECT_CHANNEL_H_

#include <memory>
#include <string>

#include "config.h"
#include "direct/kora_uri.h"
#include "result.h"
#include "wiring.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace kestrix::direct {

// The PEM trust anchors of a TLS channel: `wiring.ca_pem` when set; otherwise the certificates
// found in the file named by SSL_CERT_FILE and the directories named by SSL_CERT_DIR, when either
// variable is set (gRPC itself reads neither); otherwise the system bundle. Error::Transport when
// nothing usable is found.
Result<std::string> root_certificates(const Wiring& wiring);

// Sets up the channel for `target` with the settings of `config` and opens it: returns once its
// first connection is ready (TCP within wiring.kora_connect_timeout, then TLS and HTTP/2), or
// Error::Transport "transport error" as soon as that connection fails, or once
// wiring.kora_first_connection_timeout has passed. Only after begin_client() (process_mark.h) has
// let the process make a client.
Result<std::shared_ptr<grpc::Channel>> open_channel(const KoraTarget& target,
                                                    const DirectConfig& config,
                                                    const Wiring& wiring);

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_CHANNEL_H_
