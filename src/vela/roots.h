// Copyright (c) Kestrix developers.
//
// The trust anchors of the streaming connection: the public roots compiled into the library
// (generated at build time from Debian's ca-certificates bundle), or the PEM text a test passes
// instead. The operating system's store is never read at run time. Every connection gets a
// store of its own.

#ifndef KESTRIX_VELA_ROOTS_H_
#define KESTRIX_VELA_ROOTS_H_

#include <string_view>

#include "result.h"
#include "vela/tls_handles.h"

namespace kestrix::vela {

// The compiled-in roots, as one PEM bundle. Defined in the generated source.
std::string_view compiled_in_roots_pem();

// A new store holding every certificate of `pem`. Text between the certificates is ignored. A
// bundle without a certificate, or with one that does not parse, is an Error::Tls.
Result<X509StorePtr> load_root_store(std::string_view pem);

// A new store holding the compiled-in roots. They are parsed on the first call only (parsing
// them all takes tens of milliseconds, which every connection would otherwise pay) and then
// shared, read-only, by the stores of every later call.
Result<X509StorePtr> compiled_in_root_store();

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_ROOTS_H_
