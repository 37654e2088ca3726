// Copyright (c) Kestrix developers.
//
// Where a client connects: the configuration as given and the production wiring, except in the
// test build (KESTRIX_TEST_HOOKS), where kestrix._redirect can point every client built afterwards
// at servers on loopback. The record is process-wide and read and written only with the
// interpreter lock held (by the Kestrix constructor and by _redirect), which is its guard.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_REDIRECT_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_REDIRECT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config.h"
#include "wiring.h"

namespace kestrix::python {

// The wiring for a client built now; in the test build also points `config` at the redirected
// historical server.
Wiring ConnectionWiring(DirectConfig* config);

#ifdef KESTRIX_TEST_HOOKS
struct Redirect {
  struct Kora {
    std::string host;
    uint16_t port;
    bool tls;
  };

  Wiring wiring = Wiring::production();
  // Replaces the historical server's host, port and TLS flag of every configuration.
  std::optional<Kora> kora;
  // Replaces the event ring's size of every configuration.
  std::optional<size_t> vela_ring_size;
};

// Replaces the whole record.
void SetRedirect(Redirect redirect);
#endif

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_REDIRECT_H_
