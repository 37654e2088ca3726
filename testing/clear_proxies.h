// Copyright (c) Kestrix developers.
//
// Network tests reach nothing but loopback: they drop every proxy variable they inherit.

#ifndef KESTRIX_TESTING_CLEAR_PROXIES_H_
#define KESTRIX_TESTING_CLEAR_PROXIES_H_

#include <cstdlib>

namespace kestrix::testing {

inline void ClearProxyEnvironment() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
        "NO_PROXY", "no_proxy", "GRPC_PROXY", "grpc_proxy", "REQUEST_METHOD"}) {
    unsetenv(name);
  }
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_CLEAR_PROXIES_H_
