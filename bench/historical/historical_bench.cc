// Copyright (c) Kestrix developers.
//
// A historical request end to end against a fake KORA server on loopback: stock_history_trade
// answered with a 1,000,000-row trade table as zstd chunks of about 4 MiB of plain table bytes.
// Compares (best of several runs):
//   (a) decode only: decode_response_data, decode_data_table, merging the rows and
//       parse_trade_ticks over the same chunk messages, in memory;
//   (b) end to end: the call through DirectClient (request, gRPC stream over loopback, merge,
//       decode), plaintext and TLS.
// Target: (b) within 1.3x of (a).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode/data_table.h"
#include "decode/parsers.h"
#include "decode/response.h"
#include "direct/client.h"
#include "testing/certs.h"
#include "testing/clear_proxies.h"
#include "testing/fake_gatehouse.h"
#include "testing/fake_kora.h"
#include "testing/kora_chunks.h"
#include "testing/trade_rows.h"

namespace kestrix {
namespace {

constexpr int kRows = 1000000;
constexpr size_t kChunkBytes = size_t{4} << 20;
constexpr int kRuns = 7;
constexpr char kPath[] = "/BetaEndpoints.BetaVelmora/GetStockHistoryTrade";

// A million trades in one table.
endpoints::DataTable TradeTable() {
  std::mt19937 rng(42);
  endpoints::DataTable table;
  for (const char* h : testing::kTradeHeaders) table.add_headers(h);
  for (int i = 0; i < kRows; ++i) testing::AddTradeRow(&table, i, rng);
  return table;
}

// Best wall time of kRuns runs of `run`, in milliseconds; `run` returns the record count.
double Best(const char* name, const std::function<size_t()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const size_t records = run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (records != static_cast<size_t>(kRows)) {
      std::fprintf(stderr, "%s: %zu records instead of %d\n", name, records, kRows);
      std::exit(1);
    }
    best = std::min(best, ms);
  }
  std::printf("  %-28s %9.1f ms  %6.1f M rows/s\n", name, best, kRows / best / 1000.0);
  return best;
}

size_t DecodeOnly(const std::vector<std::string>& messages) {
  decode::DataTable merged;
  for (const std::string& m : messages) {
    decode::ResponseData chunk = decode::decode_response_data(m).value();
    decode::DataTable part = decode::decode_data_table(chunk).value();
    if (merged.headers.empty()) merged.headers = std::move(part.headers);
    merged.data_table.insert(merged.data_table.end(),
                             std::make_move_iterator(part.data_table.begin()),
                             std::make_move_iterator(part.data_table.end()));
  }
  return decode::parse_trade_ticks(merged).size();
}

direct::DirectClient Connect(const testing::TestCerts& certs, testing::FakeGatehouse& gatehouse,
                             const testing::FakeKora& kora, bool tls) {
  testing::ScriptedAnswer login;
  login.body = R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"})";
  gatehouse.add_answer(login);
  DirectConfig config = DirectConfig::dev();
  config.kora_host = "127.0.0.1";
  config.kora_port = kora.port();
  config.kora_tls = tls;
  Wiring wiring;
  wiring.gatehouse_url = gatehouse.url();
  wiring.ca_pem = certs.ca_pem;
  Result<direct::DirectClient> client = direct::DirectClient::connect(
      auth::Credentials::New("bench@example.com", "pw"), std::move(config), wiring);
  if (!client.ok()) {
    std::fprintf(stderr, "connect failed: %s\n", client.error().text().c_str());
    std::exit(1);
  }
  return std::move(client).value();
}

int Main() {
  testing::ClearProxyEnvironment();
  const std::vector<std::string> messages = testing::ChunkTable(
      TradeTable(), {.plain_bytes = kChunkBytes, .zstd = true, .zstd_level = 3});
  size_t bytes = 0;
  for (const std::string& m : messages) bytes += m.size();
  std::printf("stock_history_trade, %d rows: %zu zstd chunks, %.1f MiB on the wire\n", kRows,
              messages.size(), bytes / 1048576.0);

  const testing::TestCerts certs = testing::make_test_certs();
  testing::FakeGatehouse gatehouse(certs);
  testing::FakeKora plain_kora;
  testing::FakeKora tls_kora({.cert_pem = certs.server_cert_pem, .key_pem = certs.server_key_pem});
  plain_kora.Answer(kPath, {.messages = messages});
  tls_kora.Answer(kPath, {.messages = messages});
  const direct::DirectClient plain = Connect(certs, gatehouse, plain_kora, false);
  const direct::DirectClient tls = Connect(certs, gatehouse, tls_kora, true);
  auto call = [](const direct::DirectClient& client) {
    return client.stock_history_trade("AAPL", "20240102").value().size();
  };

  const double decode = Best("decode only", [&] { return DecodeOnly(messages); });
  const double e2e_plain = Best("end to end, plaintext", [&] { return call(plain); });
  const double e2e_tls = Best("end to end, TLS", [&] { return call(tls); });
  std::printf("end to end / decode only: plaintext %.2fx, TLS %.2fx (target: within 1.3x)\n",
              e2e_plain / decode, e2e_tls / decode);
  return 0;
}

}  // namespace
}  // namespace kestrix

int main() { return kestrix::Main(); }
