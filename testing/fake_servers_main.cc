// Copyright (c) Kestrix developers.
//
// kestrix_fake_servers: a fake Gatehouse API and a fake KORA server on loopback, both with TLS
// from freshly made test certificates, answering from a script. For tests, examples and
// benchmarks written in other languages: start the program, read its one line of JSON from
// stdout, point the library at the servers, and close its stdin (or send SIGTERM) to stop it.
//
//   kestrix_fake_servers [SCRIPT.json]
//
// Printed once the servers listen (one line):
//   {"gatehouse_url": "https://127.0.0.1:PORT/identity/terminal/auth_user",
//    "gatehouse_port": PORT, "kora_host": "127.0.0.1", "kora_port": PORT, "kora_tls": true,
//    "ca_pem": "-----BEGIN CERTIFICATE-----\n..."}
//
// The script (every member optional):
//   {
//     "logins": [ {"status": 200, "body": "{\"sessionId\": \"...\"}"}, ... ],
//         Login answers in order; the last one repeats. Default: 200 with a fixed session and
//         no user record.
//     "kora_tls": true,
//         false serves KORA in plaintext HTTP/2.
//     "kora": { "/BetaEndpoints.BetaVelmora/GetStockHistoryEod": [ANSWER, ...], ... },
//         Answers per method path, used in order; the last one repeats.
//     "kora_default": ANSWER,
//         For paths without a script. Default: an empty stream with status OK.
//     "record": "requests.jsonl"
//         At exit, one line per KORA request: {"path": "...", "body_hex": "..."}.
//   }
//
// ANSWER:
//   {
//     "tables": [ {"headers": ["ms_of_day", "price"], "rows": [[34200000, {"price": [1234, 8]}]]}
//     ], "rows_per_chunk": 0,     0: one chunk per table; else tables are split, headers in the
//                              first chunk of each table only
//     "zstd": false,           compress every chunk
//     "code": 0, "message": "" the final status
//   }
// A cell is a JSON string (a text cell), an integer (a number cell), null (a null-value cell),
// or an object: {"text": "..."}, {"number": N}, {"price": [value, type]},
// {"timestamp": [epoch_ms, zone]}, {"null": true}, or {} for a cell without a value.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/certs.h"
#include "testing/fake_gatehouse.h"
#include "testing/fake_kora.h"
#include "testing/kora_chunks.h"

namespace kestrix::testing {
namespace {

using Json = nlohmann::json;

constexpr char kDefaultLogin[] = R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"})";
// The fake Gatehouse answers from a queue; the last scripted login is queued this many times.
constexpr int kRepeatedLogins = 10000;

int g_stop_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!write(g_stop_pipe[1], &byte, 1);
}

endpoints::DataValue Cell(const Json& j) {
  if (j.is_string()) return TextCell(j.get<std::string>());
  if (j.is_number_integer()) return NumberCell(j.get<int64_t>());
  if (j.is_null()) return NullCell();
  if (!j.is_object()) throw std::runtime_error("a cell is a string, an integer, null or an object");
  if (j.contains("text")) return TextCell(j["text"].get<std::string>());
  if (j.contains("number")) return NumberCell(j["number"].get<int64_t>());
  if (j.contains("price"))
    return PriceCell(j["price"].at(0).get<int32_t>(), j["price"].at(1).get<int32_t>());
  if (j.contains("timestamp")) {
    return TimestampCell(j["timestamp"].at(0).get<uint64_t>(),
                         static_cast<endpoints::Timezone>(j["timestamp"].at(1).get<int>()));
  }
  if (j.contains("null")) return NullCell();
  return endpoints::DataValue();
}

KoraAnswer Answer(const Json& j) {
  KoraAnswer answer;
  const size_t rows_per_chunk = j.value("rows_per_chunk", size_t{0});
  const bool zstd = j.value("zstd", false);
  for (const Json& t : j.value("tables", Json::array())) {
    std::vector<Row> rows;
    for (const Json& r : t.value("rows", Json::array())) {
      Row row;
      for (const Json& c : r) row.push_back(Cell(c));
      rows.push_back(std::move(row));
    }
    const auto headers = t.value("headers", std::vector<std::string>{});
    const auto chunk = [&](const endpoints::DataTable& table) {
      const std::string bytes = TableBytes(table);
      answer.messages.push_back(zstd ? ZstdChunk(bytes) : PlainChunk(bytes));
    };
    if (rows_per_chunk == 0 || rows.size() <= rows_per_chunk) {
      chunk(MakeTable(headers, rows));
      continue;
    }
    for (size_t first = 0; first < rows.size(); first += rows_per_chunk) {
      const size_t last = std::min(first + rows_per_chunk, rows.size());
      const std::vector<Row> part(rows.begin() + first, rows.begin() + last);
      chunk(MakeTable(first == 0 ? headers : std::vector<std::string>{}, part));
    }
  }
  answer.code = j.value("code", 0);
  answer.message = j.value("message", std::string());
  return answer;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Waits until stdin reaches its end or a stop signal arrives.
void WaitForStop() {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;  // interrupted by a signal: the pipe tells
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0 && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
  }
}

int Run(int argc, char** argv) {
  Json script = Json::object();
  if (argc > 1) {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    script = Json::parse(in);
  }

  if (pipe(g_stop_pipe) != 0) throw std::runtime_error("pipe failed");
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  const TestCerts certs = make_test_certs();
  FakeGatehouse gatehouse(certs);
  std::vector<Json> logins = script.value("logins", std::vector<Json>{});
  if (logins.empty()) logins.push_back({{"status", 200}, {"body", kDefaultLogin}});
  for (size_t i = 0; i < logins.size(); ++i) {
    ScriptedAnswer answer;
    answer.status = logins[i].value("status", 200);
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = logins[i].value("body", std::string(kDefaultLogin));
    const int copies = i + 1 == logins.size() ? kRepeatedLogins : 1;
    for (int n = 0; n < copies; ++n) gatehouse.add_answer(answer);
  }

  const bool kora_tls = script.value("kora_tls", true);
  FakeKora::Options options;
  if (kora_tls) options = {.cert_pem = certs.server_cert_pem, .key_pem = certs.server_key_pem};
  FakeKora kora(options);
  if (script.contains("kora_default")) kora.AnswerDefault(Answer(script["kora_default"]));
  const Json scripted = script.value("kora", Json::object());
  for (const auto& [path, answers] : scripted.items()) {
    for (size_t i = 0; i < answers.size(); ++i) {
      if (i + 1 < answers.size()) {
        kora.AnswerOnce(path, Answer(answers[i]));
      } else {
        kora.Answer(path, Answer(answers[i]));
      }
    }
  }

  const Json ready = {{"gatehouse_url", gatehouse.url()},
                      {"gatehouse_port", gatehouse.port()},
                      {"kora_host", "127.0.0.1"},
                      {"kora_port", kora.port()},
                      {"kora_tls", kora_tls},
                      {"ca_pem", certs.ca_pem}};
  std::cout << ready.dump() << std::endl;

  WaitForStop();

  if (script.contains("record")) {
    std::ofstream out(script["record"].get<std::string>());
    for (const KoraRequest& r : kora.requests()) {
      out << Json{{"path", r.path}, {"body_hex", Hex(r.body)}}.dump() << "\n";
    }
  }
  return 0;
}

}  // namespace
}  // namespace kestrix::testing

int main(int argc, char** argv) {
  try {
    return kestrix::testing::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrix_fake_servers: %s\n", e.what());
    return 1;
  }
}
