// Copyright (c) Kestrix developers.
//
// kestrix_fake_servers: a fake Gatehouse API, a fake KORA server and a fake VELA streaming server
// on loopback, all with TLS from freshly made test certificates, answering from a script. For
// tests, examples and benchmarks written in other languages: start the program, read its one line
// of JSON from stdout, point the library at the servers, and close its stdin (or send SIGTERM) to
// stop it.
//
//   kestrix_fake_servers [SCRIPT.json]
//
// Printed once the servers listen (one line):
//   {"gatehouse_url": "https://127.0.0.1:PORT/identity/terminal/auth_user",
//    "gatehouse_port": PORT, "kora_host": "127.0.0.1", "kora_port": PORT, "kora_tls": true,
//    "ca_pem": "-----BEGIN CERTIFICATE-----\n...", "vela_host": "127.0.0.1", "vela_port": PORT}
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
//     "announce": true
//         Also print that line on stdout as each KORA request arrives, after the ready line.
//   }
//
// Commands on stdin, one per line: "release" sends every held answer, now and from then on;
// "kora cancelled" prints {"kora_cancelled": N}, the number of KORA calls cancelled before the
// server finished them (FakeKora::cancelled_count); "vela ..." drives the fake VELA server
// (testing/fake_vela_script.h, which also tells the script member "vela_login").
//
// ANSWER:
//   {
//     "tables": [ {"headers": ["ms_of_day", "price"], "rows": [[34200000, {"price": [1234, 8]}]]}
//     ], "rows_per_chunk": 0,     0: one chunk per table; else tables are split, headers in the
//                              first chunk of each table only; a table's "padding": N ends each
//                              of its chunks with an unknown field of N bytes
//     "zstd": false,           compress every chunk
//     "code": 0, "message": "" the final status
//     "hold": false            send nothing until the held answers are released
//     "hold_after": 0          with "hold": send this many messages first, then hold the rest
//     "generate": {"trades": N, "chunk_bytes": B}
//                              instead of "tables": N synthetic trade rows (those of
//                              SyntheticTradeRow), in chunks of at most B plain bytes (a row never
//                              splits); by default the most that one plain message within the
//                              client's message limit carries
//   }
// A cell is a JSON string (a text cell), an integer (a number cell), null (a null-value cell),
// or an object: {"text": "..."}, {"number": N}, {"price": [value, type]},
// {"timestamp": [epoch_ms, zone]}, {"null": true}, or {} for a cell without a value.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/certs.h"
#include "testing/fake_gatehouse.h"
#include "testing/fake_kora.h"
#include "testing/fake_vela.h"
#include "testing/fake_vela_script.h"
#include "testing/hex.h"
#include "testing/kora_chunks.h"
#include "testing/trade_rows.h"
#include "testing/wire_bytes.h"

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

// Trade row `i` of a generated answer. Benchmarks in other languages rebuild the same values.
Row SyntheticTradeRow(int64_t i) {
  return {NumberCell(34200000 + i % 23400000),
          NumberCell(i),
          NumberCell(i % 7),
          NumberCell(0),
          NumberCell(0),
          NumberCell(i % 5),
          NumberCell(i % 32),
          NumberCell(100 + i % 900),
          NumberCell(i % 20),
          PriceCell(static_cast<int32_t>(150000 + i % 10000), 7),
          NumberCell(i % 3),
          NumberCell(0),
          NumberCell(1),
          NumberCell(0),
          NumberCell(7),
          NumberCell(20240102)};
}

// N generated trade rows, split the way the real server splits a large answer.
std::vector<std::string> GeneratedTrades(const Json& j, bool zstd) {
  const int64_t total = j.at("trades").get<int64_t>();
  ChunkOptions options{.zstd = zstd};
  options.plain_bytes = j.value("chunk_bytes", options.plain_bytes);
  TableChunker chunker({std::begin(kTradeHeaders), std::end(kTradeHeaders)}, options);
  endpoints::DataValueList row;
  for (int64_t i = 0; i < total; ++i) {
    row.Clear();
    for (endpoints::DataValue& cell : SyntheticTradeRow(i)) *row.add_values() = std::move(cell);
    chunker.Add(row);
  }
  return std::move(chunker).Finish();
}

// A field the table does not define (number 9, length-delimited) of `size` bytes, or nothing
// for 0: a reader skips it, whatever its size.
std::string UnknownField(size_t size) {
  if (size == 0) return {};
  return decode::testing::Wire().LenField(9, std::string(size, '\0')).str();
}

// Held answers wait behind this gate until "release" arrives on stdin.
std::shared_ptr<Gate> g_hold = std::make_shared<Gate>();

KoraAnswer Answer(const Json& j) {
  KoraAnswer answer;
  const size_t rows_per_chunk = j.value("rows_per_chunk", size_t{0});
  const bool zstd = j.value("zstd", false);
  if (j.value("hold", false)) answer.hold = g_hold;
  answer.hold_after = j.value("hold_after", size_t{0});
  if (j.contains("generate")) answer.messages = GeneratedTrades(j["generate"], zstd);
  for (const Json& t : j.value("tables", Json::array())) {
    std::vector<Row> rows;
    for (const Json& r : t.value("rows", Json::array())) {
      Row row;
      for (const Json& c : r) row.push_back(Cell(c));
      rows.push_back(std::move(row));
    }
    const auto headers = t.value("headers", std::vector<std::string>{});
    const std::string padding = UnknownField(t.value("padding", size_t{0}));
    const auto chunk = [&](const endpoints::DataTable& table) {
      const std::string bytes = TableBytes(table) + padding;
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

// Serves stdin commands until stdin reaches its end or a stop signal arrives.
// Every other line goes to `command`.
void ServeUntilStop(const std::function<void(std::string_view)>& command) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
  char buffer[4096];
  std::string pending;
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;  // interrupted by a signal: the pipe tells
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      if (pending.compare(0, end, "release") == 0) {
        g_hold->Open();
      } else {
        command(std::string_view(pending).substr(0, end));
      }
    }
  }
}

Json RequestLine(const KoraRequest& r) { return Json{{"path", r.path}, {"body_hex", Hex(r.body)}}; }

// Writes whole lines to stdout; the announcer thread and the command loop share it.
class LinePrinter {
 public:
  void Print(const std::string& text) {
    std::lock_guard lock(mu_);
    std::cout << text << std::flush;
  }

 private:
  std::mutex mu_;
};

// Prints each KORA request as it arrives, until stopped.
class Announcer {
 public:
  Announcer(const FakeKora& kora, LinePrinter& out)
      : kora_(kora), out_(out), thread_([this] { Run(); }) {}
  ~Announcer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    size_t printed = 0;
    while (!stop_) {
      const std::vector<KoraRequest> requests = kora_.requests();
      for (; printed < requests.size(); ++printed) {
        out_.Print(RequestLine(requests[printed]).dump() + "\n");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const FakeKora& kora_;
  LinePrinter& out_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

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

  FakeVela vela(certs);
  if (script.contains("vela_login")) vela.set_login(VelaLoginFromJson(script["vela_login"]));

  const Json ready = {{"gatehouse_url", gatehouse.url()},
                      {"gatehouse_port", gatehouse.port()},
                      {"kora_host", "127.0.0.1"},
                      {"kora_port", kora.port()},
                      {"kora_tls", kora_tls},
                      {"ca_pem", certs.ca_pem},
                      {"vela_host", "127.0.0.1"},
                      {"vela_port", vela.port()}};
  std::cout << ready.dump() << std::endl;

  {
    LinePrinter printer;
    std::optional<Announcer> announcer;
    if (script.value("announce", false)) announcer.emplace(kora, printer);
    ServeUntilStop([&vela, &kora, &printer](std::string_view line) {
      if (line == "kora cancelled") {
        printer.Print(Json{{"kora_cancelled", kora.cancelled_count()}}.dump() + "\n");
        return;
      }
      try {
        std::ostringstream reply;
        HandleVelaCommand(vela, line, reply);
        printer.Print(reply.str());
      } catch (const std::exception& e) {
        std::cerr << "kestrix_fake_servers: " << e.what() << std::endl;
      }
    });
  }

  if (script.contains("record")) {
    std::ofstream out(script["record"].get<std::string>());
    for (const KoraRequest& r : kora.requests()) out << RequestLine(r).dump() << "\n";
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
