// Copyright (c) Kestrix developers.

#include "vela/roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "vela/tls_errors.h"

namespace kestrix::vela {

namespace {

using Certificates = std::vector<X509Ptr>;

// Every certificate of `pem`, at least one.
Result<Certificates> ParseCertificates(std::string_view pem) {
  ERR_clear_error();
  if (pem.size() > INT_MAX) return Error::Tls("root bundle too large");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (bio == nullptr) return Error::Tls(take_openssl_error());
  Certificates certs;
  for (;;) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (cert == nullptr) {
      // The end of the bundle reads as "no start line"; anything else is a broken certificate.
      const unsigned long err = ERR_peek_last_error();
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      return Error::Tls("invalid root certificate: " + take_openssl_error());
    }
    certs.push_back(std::move(cert));
  }
  if (certs.empty()) return Error::Tls("no root certificate in the trust anchors");
  return certs;
}

// A new store holding `certs`, which it shares (each certificate is reference-counted).
Result<X509StorePtr> MakeStore(const Certificates& certs) {
  X509StorePtr store(X509_STORE_new());
  if (store == nullptr) return Error::Tls(take_openssl_error());
  for (const X509Ptr& cert : certs) {
    if (X509_STORE_add_cert(store.get(), cert.get()) != 1) {
      // The same certificate twice is harmless; OpenSSL 3 accepts it silently anyway.
      return Error::Tls("cannot add root certificate: " + take_openssl_error());
    }
  }
  return store;
}

}  // namespace

Result<X509StorePtr> load_root_store(std::string_view pem) {
  Result<Certificates> certs = ParseCertificates(pem);
  if (!certs.ok()) return std::move(certs).error();
  return MakeStore(*certs);
}

Result<X509StorePtr> compiled_in_root_store() {
  // Constant data, parsed once; never changed after, so every thread may read it.
  static const Result<Certificates> certs = ParseCertificates(compiled_in_roots_pem());
  if (!certs.ok()) return Error::Tls(certs.error().detail());  // always a TLS error
  return MakeStore(*certs);
}

}  // namespace kestrix::vela
