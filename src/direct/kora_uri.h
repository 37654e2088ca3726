// Copyright (c) Kestrix developers.
//
// The KORA URI: checking it as an absolute http or https URI and reading from it where a channel
// goes.

#ifndef KESTRIX_DIRECT_KORA_URI_H_
#define KESTRIX_DIRECT_KORA_URI_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace kestrix::direct {

// Where a channel goes, read from the KORA URI.
struct KoraTarget {
  bool tls = true;
  std::string host;  // as written in the URI (an IPv6 address keeps its brackets)
  uint16_t port = 0;
  // "host:port", the target gRPC resolves and connects to.
  std::string address() const { return host + ":" + std::to_string(port); }
};

// Checks `uri` (a DirectConfig::kora_uri() text) as an absolute http or https URI and splits it.
// A text that is not one is Error::Config "invalid KORA URI '{uri}': {reason}", the reason being
// one of the parser's descriptions ("invalid uri character", "invalid authority", ...).
Result<KoraTarget> parse_kora_uri(std::string_view uri);

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_KORA_URI_H_
