// Copyright (c) Kestrix developers.
//
// Texts for OpenSSL failures of the streaming connection.

#ifndef KESTRIX_VELA_TLS_ERRORS_H_
#define KESTRIX_VELA_TLS_ERRORS_H_

#include <string>

namespace kestrix::vela {

// The reason of the most recent entry of this thread's OpenSSL error queue ("unknown TLS error"
// when it is empty), then empties the queue so that no stale entry leaks into a later call.
std::string take_openssl_error();

// The operating system's description of `err`, as "<message> (os error <n>)".
std::string os_error_text(int err);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_TLS_ERRORS_H_
