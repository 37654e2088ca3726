// Copyright (c) Kestrix developers.
//
// A BIO over a non-blocking socket that never raises SIGPIPE: a server that has gone turns a
// write into an EPIPE error instead of killing the process (OpenSSL's own socket BIO writes with
// plain write()). It remembers the last system error, which OpenSSL does not keep reliably.

#ifndef KESTRIX_VELA_SOCKET_BIO_H_
#define KESTRIX_VELA_SOCKET_BIO_H_

#include <openssl/bio.h>

namespace kestrix::vela {

// A new BIO over `fd`, which it does not own (nor close). nullptr when OpenSSL fails.
BIO* new_socket_bio(int fd);

// The errno of the BIO's last failed read or write; 0 for a clean end of stream or none.
int socket_bio_last_error(BIO* bio);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_SOCKET_BIO_H_
