// Copyright (c) Kestrix developers.

#include "vela/connection.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <optional>
#include <string_view>

#include "log.h"
#include "vela/socket_bio.h"
#include "vela/tls_config.h"
#include "vela/tls_errors.h"

namespace kestrix::vela {

namespace {

bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A host name usable as a TLS server name: labels of 1 to 63 letters, digits, '-' or '_', not
// starting or ending with '-', at most 253 bytes in all (a final dot allowed), and a last label
// that is not all digits (that would be a malformed IP address).
bool IsDnsName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  bool all_digits = true;
  size_t label_len = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label_len == 0 || label_len > 63 || name[i - 1] == '-') return false;
      if (i == name.size() && all_digits) return false;
      label_len = 0;
      all_digits = true;
      continue;
    }
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!digit && !letter && c != '-' && c != '_') return false;
    if (label_len == 0 && c == '-') return false;
    all_digits = all_digits && digit;
    ++label_len;
  }
  return true;
}

// Names the server in the TLS client and asks for its certificate to be checked against it.
bool SetServerName(SSL* ssl, const std::string& host, bool is_ip) {
  if (is_ip) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace

Result<std::unique_ptr<TlsStream>> try_connect(const std::string& host, uint16_t port,
                                               const Wiring& wiring) {
  const std::string address = host + ":" + std::to_string(port);
  Result<Socket> socket = connect_tcp(host, port, wiring.vela_connect_timeout);
  if (!socket.ok()) return std::move(socket).error();

  const bool is_ip = IsIpAddress(host);
  if (!is_ip && !IsDnsName(host)) {
    return Error::VelaConnection("invalid TLS server name '" + host + "': invalid dns name");
  }

  const auto setup_failed = [&](const std::string& reason) {
    return Error::VelaConnection("TLS setup for " + address + " failed: " + reason);
  };
  Result<SslCtxPtr> config = tls_client_config(wiring.ca_pem);
  if (!config.ok()) return setup_failed(config.error().detail());
  SslPtr ssl(SSL_new(config->get()));  // holds its own reference to the configuration
  if (ssl == nullptr) return setup_failed(take_openssl_error());
  BIO* bio = new_socket_bio(socket->fd());
  if (bio == nullptr) return setup_failed(take_openssl_error());
  SSL_set_bio(ssl.get(), bio, bio);  // the session owns the BIO from here
  SSL_set_connect_state(ssl.get());
  if (!SetServerName(ssl.get(), host, is_ip)) return setup_failed(take_openssl_error());

  return std::make_unique<TlsStream>(std::move(socket).value(), std::move(ssl),
                                     wiring.vela_login_read_timeout, wiring.vela_write_timeout);
}

Result<Connection> connect_to_servers(const ServerList& servers, const Wiring& wiring) {
  if (servers.empty()) return Error::VelaConnection("no servers configured");
  std::optional<Error> last;
  for (const auto& [host, port] : servers) {
    std::string server = host + ":" + std::to_string(port);
    KX_LOG(kDebug, log::target::kVelaConnection, "attempting VELA connection",
           {{"server", server}});
    Result<std::unique_ptr<TlsStream>> stream = try_connect(host, port, wiring);
    if (stream.ok()) {
      KX_LOG(kInfo, log::target::kVelaConnection, "VELA connected", {{"server", server}});
      return Connection{std::move(stream).value(), std::move(server)};
    }
    KX_LOG(kWarn, log::target::kVelaConnection, "VELA connection failed",
           {{"server", server}, {"error", stream.error().text()}});
    last.emplace(std::move(stream).error());
  }
  return std::move(*last);
}

Result<Connection> connect(const Wiring& wiring) {
  return connect_to_servers(wiring.vela_servers, wiring);
}

}  // namespace kestrix::vela
