// Copyright (c) Kestrix developers.

#include "vela/tls_config.h"

#include "vela/roots.h"
#include "vela/tls_errors.h"

namespace kestrix::vela {

Result<SslCtxPtr> tls_client_config(std::string_view ca_pem) {
  Result<X509StorePtr> store = ca_pem.empty() ? compiled_in_root_store() : load_root_store(ca_pem);
  if (!store.ok()) return std::move(store).error();

  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    return Error::Tls(take_openssl_error());
  }
  SSL_CTX_set_cert_store(ctx.get(), store->release());  // the context owns it from here
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // A server that drops the connection without a close notification has ended the stream; the
  // frame layer decides whether that was clean.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Records are taken from the socket as many as have come, rather than header and body in a
  // system call each.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), 128 * 1024);
  return ctx;
}

}  // namespace kestrix::vela
