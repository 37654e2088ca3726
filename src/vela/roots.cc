// Copyright (c) Kestrix developers.

#include "vela/roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <string>

#include "vela/tls_errors.h"

namespace kestrix::vela {

Result<X509StorePtr> load_root_store(std::string_view pem) {
  ERR_clear_error();
  if (pem.size() > INT_MAX) return Error::Tls("root bundle too large");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509StorePtr store(X509_STORE_new());
  if (bio == nullptr || store == nullptr) return Error::Tls(take_openssl_error());

  int count = 0;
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
    if (X509_STORE_add_cert(store.get(), cert.get()) != 1) {
      // The same certificate twice is harmless; OpenSSL 3 accepts it silently anyway.
      return Error::Tls("cannot add root certificate: " + take_openssl_error());
    }
    ++count;
  }
  if (count == 0) return Error::Tls("no root certificate in the trust anchors");
  return store;
}

}  // namespace kestrix::vela
