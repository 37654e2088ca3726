// Copyright (c) Kestrix developers.
//
// Owning handles for the OpenSSL objects of the streaming connection: each is released by its
// own free function when the handle goes.

#ifndef KESTRIX_VELA_TLS_HANDLES_H_
#define KESTRIX_VELA_TLS_HANDLES_H_

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace kestrix::vela {

template <auto Free>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_TLS_HANDLES_H_
