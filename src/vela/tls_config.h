// Copyright (c) Kestrix developers.
//
// The TLS client configuration of the streaming connection, built afresh for every attempt: TLS
// 1.2 or 1.3, the server's chain verified against the compiled-in public roots (or the test
// seam's PEM anchors instead), no client certificate, no application protocol negotiation, no
// revocation checking. The host name is checked per connection (see connection.h).

#ifndef KESTRIX_VELA_TLS_CONFIG_H_
#define KESTRIX_VELA_TLS_CONFIG_H_

#include <string_view>

#include "result.h"
#include "vela/tls_handles.h"

namespace kestrix::vela {

// `ca_pem` empty: the compiled-in roots. Error::Tls when OpenSSL fails or the anchors do not
// parse.
Result<SslCtxPtr> tls_client_config(std::string_view ca_pem);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_TLS_CONFIG_H_
