// Copyright (c) Kestrix developers.

#include "testing/certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kestrix::testing {

namespace {

// Deleter that calls the OpenSSL free function `Fn`, so each pointer alias below releases its
// object with the matching routine on every return path.
template <auto Fn>
struct Free {
  template <typename T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Free<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Free<BN_free>>;

// The subjectAltName value of the server certificate: the DNS names and the loopback address that
// host-name checks match against.
constexpr char kServerNames[] =
    "DNS:gatehouse.kestrix.example,DNS:kora.kestrix.example,DNS:vela-a.kestrix.example,"
    "DNS:vela-b.kestrix.example,DNS:localhost,IP:127.0.0.1";

// Any OpenSSL failure prints which step failed and aborts, so no caller ever receives a partly
// built set.
void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "EC key generation");
  return key;
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, ctx, nid, value);
  Require(ext != nullptr, "extension");
  Require(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuer` (self-signed when null).
CertPtr MakeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  CertPtr cert(X509_new());
  Require(cert != nullptr, "X509_new");
  Require(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

  // The serial is 16 random bytes read as an unsigned big-endian number; clearing the top bit of
  // the first byte keeps its DER encoding at 16 bytes, with no leading zero byte.
  unsigned char serial_bytes[16];
  Require(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
  serial_bytes[0] &= 0x7F;  // positive
  BnPtr serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  Require(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())), "serial");

  // Validity starts 3600 s before now, so a certificate made this instant already verifies, and
  // ends 365 × 24 × 3600 = 31,536,000 s after now.
  Require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
  Require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr,
          "not after");
  Require(X509_set_pubkey(cert.get(), key) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  Require(
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Kestrix tests"), -1, -1,
                                 0) == 1 &&
          X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) == 1,
      "subject");
  // The signer is the issuer, or the certificate itself when self-signed; the issuer name is
  // copied from the signer's subject, which is what chain building matches.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  Require(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // With the signer as issuer, "keyid:always" copies the issuer's subject key identifier, so a CA
  // made here must already carry one, which the line below adds to every certificate.
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (is_ca) {
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), &ctx, NID_subject_alt_name, kServerNames);
  }
  // Signed with the issuer's key, or with the certificate's own key when it is self-signed.
  Require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "signing");
  return cert;
}

// The memory BIO's data is copied out here, before the BIO that owns it is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and password arguments write the key unencrypted.
  Require(
      bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "writing a key");
  return BioText(bio.get());
}

}  // namespace

TestCerts make_test_certs() {
  KeyPtr ca_key = NewKey();
  CertPtr ca = MakeCert("Kestrix Test CA", ca_key.get(), nullptr, nullptr, /*is_ca=*/true);
  KeyPtr server_key = NewKey();
  CertPtr server = MakeCert("gatehouse.kestrix.example", server_key.get(), ca.get(), ca_key.get(),
                            /*is_ca=*/false);
  // A second self-signed CA with its own key: it signs nothing, so a verifier trusting only it
  // rejects the server certificate.
  KeyPtr other_key = NewKey();
  CertPtr other = MakeCert("Kestrix Unrelated CA", other_key.get(), nullptr, nullptr,
                           /*is_ca=*/true);
  return TestCerts{
      .ca_pem = CertPem(ca.get()),
      .server_cert_pem = CertPem(server.get()),
      .server_key_pem = KeyPem(server_key.get()),
      .other_ca_pem = CertPem(other.get()),
  };
}

}  // namespace kestrix::testing
