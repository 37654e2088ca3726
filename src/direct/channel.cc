// Copyright (c) Kestrix developers.

#include "direct/channel.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "direct/grpc_runtime.h"

namespace kestrix::direct {

namespace {

constexpr std::string_view kTransportError = "transport error";

// gRPC's receive limit is only a bound on what it buffers; the service client applies the real
// per-message limit itself, with its own status.
constexpr int kReceiveCap = 64 * 1024 * 1024;
constexpr int kStreamLookahead = 65536;

// Trust stores of the common distributions, Debian's first.
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool HasCertificate(std::string_view pem) {
  return pem.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos;
}

void AppendPem(std::string& roots, const std::filesystem::path& path) {
  std::optional<std::string> pem = ReadFile(path);
  if (!pem || !HasCertificate(*pem)) return;
  roots += *pem;
  if (roots.back() != '\n') roots += '\n';
}

std::string_view EnvVar(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

int Milliseconds(uint64_t seconds) {
  return seconds >= static_cast<uint64_t>(INT_MAX) / 1000 ? INT_MAX
                                                          : static_cast<int>(seconds * 1000);
}

// A time limit as gRPC's channel arguments take it.
int LimitMs(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return 0;
  return limit.count() >= INT_MAX ? INT_MAX : static_cast<int>(limit.count());
}

grpc::ChannelArguments Arguments(const DirectConfig& config, const Wiring& wiring) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kReceiveCap);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Identity only: requests go uncompressed and no compressed answer is offered.
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
  args.SetCompressionAlgorithm(GRPC_COMPRESS_NONE);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, Milliseconds(config.kora_keepalive_interval_secs));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, Milliseconds(config.kora_keepalive_timeout_secs));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  // Keep pinging however long the server stays silent: gRPC's default stops after two pings
  // without data, and a call (which has no deadline) would then never notice a dead connection.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kStreamLookahead);
  // gRPC gives each connection attempt at least the minimum reconnect backoff: our connect limit.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, LimitMs(wiring.kora_connect_timeout));
  // One connection per client, never shared with another client's channel.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

// Waits for the channel's first connection; a failed one ends the wait at once instead of
// retrying.
bool AwaitFirstConnection(grpc::Channel& channel, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::system_clock::now() + limit;
  grpc_connectivity_state state = channel.GetState(/*try_to_connect=*/true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return false;
    if (!channel.WaitForStateChange(state, give_up)) return false;  // the limit passed
    state = channel.GetState(/*try_to_connect=*/true);
  }
  return true;
}

}  // namespace

Result<std::string> root_certificates(const Wiring& wiring) {
  if (!wiring.ca_pem.empty()) return wiring.ca_pem;

  const std::string_view file = EnvVar("SSL_CERT_FILE");
  const std::string_view dirs = EnvVar("SSL_CERT_DIR");
  std::string roots;
  if (!file.empty() || !dirs.empty()) {
    if (!file.empty()) AppendPem(roots, std::filesystem::path(file));
    // Like OpenSSL, SSL_CERT_DIR may list several directories.
    for (size_t start = 0; start <= dirs.size() && !dirs.empty();) {
      const size_t colon = std::min(dirs.find(':', start), dirs.size());
      const std::filesystem::path dir(dirs.substr(start, colon - start));
      std::error_code ec;
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& path : files) AppendPem(roots, path);
      start = colon + 1;
    }
  } else {
    for (const char* bundle : kSystemBundles) {
      AppendPem(roots, bundle);
      if (!roots.empty()) break;
    }
  }
  if (roots.empty()) return Error::Transport(std::string(kTransportError));
  return roots;
}

Result<std::shared_ptr<grpc::Channel>> open_channel(const KoraTarget& target,
                                                    const DirectConfig& config,
                                                    const Wiring& wiring) {
  start_grpc_runtime();

  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (target.tls) {
    Result<std::string> roots = root_certificates(wiring);
    if (!roots.ok()) return std::move(roots).error();
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = std::move(roots).value();
    credentials = grpc::SslCredentials(options);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  if (credentials == nullptr) return Error::Transport(std::string(kTransportError));

  std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(
      "dns:///" + target.address(), credentials, Arguments(config, wiring));

  if (!AwaitFirstConnection(*channel, wiring.kora_first_connection_timeout))
    return Error::Transport(std::string(kTransportError));
  return channel;
}

}  // namespace kestrix::direct
