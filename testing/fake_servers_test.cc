// Copyright (c) Kestrix developers.
//
// kestrix_fake_servers as another process would use it: start it with a script, read its line,
// log in and make calls through DirectClient, then close its stdin and see it exit. Its generated
// answers, chunked by default, are ones the client accepts.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "direct/client.h"
#include "testing/clear_proxies.h"
#include "testing/direct_test_peers.h"

namespace kestrix::testing {
namespace {

// A directory of the test's own, removed afterwards: another run of the suite on the machine must
// not read or write the same script.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = ::testing::TempDir() + "kestrix-fake-servers-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class FakeServersProcess {
 public:
  explicit FakeServersProcess(const std::string& script_path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[1]);
      close(out[0]);
      execl(KESTRIX_FAKE_SERVERS, KESTRIX_FAKE_SERVERS, script_path.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
  }
  ~FakeServersProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ != nullptr) fclose(stdout_);
  }

  std::string ReadLine() {
    std::string line;
    for (int c; (c = fgetc(stdout_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }

  // Closes stdin and returns the exit status.
  int Stop() {
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

// A login whose tiers give two permits.
const nlohmann::json kLogins = {
    {{"status", 200},
     {"body",
      R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94","user":{"stockSubscription":1}})"}}};

class FakeServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    ASSERT_FALSE(temp_.path().empty());
  }

  std::string TempPath(const std::string& name) const { return temp_.path() + "/" + name; }

  // Starts the program with `script` and logs in to its servers.
  Result<direct::DirectClient> Start(const nlohmann::json& script) {
    const std::string script_path = TempPath("fake_servers_script.json");
    std::ofstream(script_path) << script;
    process_.emplace(script_path);
    const nlohmann::json ready = nlohmann::json::parse(process_->ReadLine());
    DirectConfig config = DirectConfig::production();
    config.kora_host = ready["kora_host"];
    config.kora_port = ready["kora_port"];
    config.kora_tls = ready["kora_tls"];
    Wiring wiring;
    wiring.gatehouse_url = ready["gatehouse_url"];
    wiring.ca_pem = ready["ca_pem"];
    return direct::DirectClient::connect(auth::Credentials::New("user@example.com", "pw"), config,
                                         wiring);
  }

  FakeServersProcess& process() { return *process_; }

 private:
  const TempDirectory temp_;
  std::optional<FakeServersProcess> process_;
};

TEST_F(FakeServersTest, ServesScriptedAnswersUntilStdinCloses) {
  const std::string record_path = TempPath("fake_servers_record.jsonl");
  {
    Result<direct::DirectClient> client = Start(
        {{"logins", kLogins},
         {"kora",
          {{"/BetaEndpoints.BetaVelmora/GetStockListSymbols",
            {{{"tables", {{{"headers", {"symbol"}}, {"rows", {{"AAPL"}, {"MSFT"}, {7}, {"IBM"}}}}}},
              {"rows_per_chunk", 2},
              {"zstd", true}},
             {{"code", 5}, {"message", "gone"}}}}}},
         {"record", record_path}});
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(direct::DirectClientTestPeer::permits_free(*client), 2u);

    Result<std::vector<std::string>> first = client->stock_list_symbols();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, (std::vector<std::string>{"AAPL", "MSFT", "IBM"}));
    for (int i = 0; i < 2; ++i) {  // the last answer repeats
      Result<std::vector<std::string>> later = client->stock_list_symbols();
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(later.error().text(),
                "gRPC status: code: 'Some requested entity was not found', message: \"gone\"");
    }
  }
  const int status = process().Stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream record(record_path);
  int lines = 0;
  for (std::string line; std::getline(record, line); ++lines) {
    EXPECT_EQ(nlohmann::json::parse(line)["path"],
              "/BetaEndpoints.BetaVelmora/GetStockListSymbols");
  }
  EXPECT_EQ(lines, 3);
}

// Generated trades in plain chunks of the default size: more rows than one chunk holds, so that
// the first message is as large as the default makes them, and the client accepts it.
TEST_F(FakeServersTest, DefaultGeneratedChunksPassTheClientsMessageLimit) {
  constexpr int kTrades = 60000;  // about 4.8 MB of table bytes
  Result<direct::DirectClient> client =
      Start({{"logins", kLogins}, {"kora_default", {{"generate", {{"trades", kTrades}}}}}});
  ASSERT_TRUE(client.ok()) << client.error();
  Result<std::vector<types::TradeTick>> trades = client->stock_history_trade("AAPL", "20240102");
  ASSERT_TRUE(trades.ok()) << trades.error();
  ASSERT_EQ(trades->size(), size_t{kTrades});
  EXPECT_EQ(trades->back().sequence, kTrades - 1);
}

}  // namespace
}  // namespace kestrix::testing
