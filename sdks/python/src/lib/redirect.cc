// Copyright (c) Kestrix developers.

#include "redirect.h"

#include <utility>

namespace kestrix::python {

#ifdef KESTRIX_TEST_HOOKS

namespace {

// Builds the record on first use with production wiring and no overrides, so a client built before
// any SetRedirect call gets production.
Redirect& Current() {
  static Redirect* redirect = new Redirect();  // process-wide; never destroyed
  return *redirect;
}

}  // namespace

void SetRedirect(Redirect redirect) { Current() = std::move(redirect); }

// Overrides only the config fields whose option is set, leaving the rest as given, then returns a
// copy of the stored wiring.
Wiring ConnectionWiring(DirectConfig* config) {
  const Redirect& redirect = Current();
  if (redirect.kora) {
    config->kora_host = redirect.kora->host;
    config->kora_port = redirect.kora->port;
    config->kora_tls = redirect.kora->tls;
  }
  // Only presence is checked, so a stored size of zero still replaces the configured ring size.
  if (redirect.vela_ring_size) config->vela_ring_size = *redirect.vela_ring_size;
  return redirect.wiring;
}

#else

Wiring ConnectionWiring(DirectConfig* /*config*/) { return Wiring::production(); }

#endif

}  // namespace kestrix::python
