// Copyright (c) Kestrix developers.
//
// Certificates for tests, made in memory: a CA, a server certificate signed by it for every host
// name the library knows plus localhost and 127.0.0.1, and an unrelated second CA that trusts
// nothing the servers present.

#ifndef KESTRIX_TESTING_CERTS_H_
#define KESTRIX_TESTING_CERTS_H_

#include <string>

namespace kestrix::testing {

struct TestCerts {
  std::string ca_pem;           // the trust anchor that verifies the server certificate
  std::string server_cert_pem;  // the server certificate alone (no chain needed)
  std::string server_key_pem;   // its private key, PKCS#8
  std::string other_ca_pem;     // an unrelated CA
};

// Makes a fresh set (EC P-256 keys, valid from an hour ago for a year). Aborts on failure.
TestCerts make_test_certs();

// One set made on first use and kept for the whole program: making keys is the slow part.
inline const TestCerts& shared_test_certs() {
  static const TestCerts certs = make_test_certs();
  return certs;
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_CERTS_H_
