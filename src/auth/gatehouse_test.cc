// Copyright (c) Kestrix developers.

#include "auth/gatehouse.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/http_client.h"
#include "testing/certs.h"
#include "testing/fake_gatehouse.h"
#include "testing/log_capture.h"

namespace kestrix::auth {
namespace {

using kestrix::testing::FakeGatehouse;
using kestrix::testing::HeaderList;
using kestrix::testing::ScriptedAnswer;
using kestrix::testing::TestCerts;
using Ending = ScriptedAnswer::Ending;

// The session identifier used in scripted answers. The tests check that it never appears whole in
// any log field.
constexpr char kSessionId[] = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// The smallest successful answer: only sessionId, with no user and no session time.
const std::string kValidBody = std::string(R"({"sessionId":")") + kSessionId + R"("})";

// The valid login answer padded with blanks to `size` bytes.
std::string PaddedValidBody(size_t size) {
  // size must be at least kValidBody.size(). The padding is JSON white space, so the padded body
  // still decodes; with kMaxBodyBytes + 1 it is one byte over the client's limit.
  return kValidBody + std::string(size - kValidBody.size(), ' ');
}

const TestCerts& Certs() {
  // Built once per process and shared, so every FakeGatehouse and every Wiring in these tests use
  // the same certificates.
  static const TestCerts certs = kestrix::testing::make_test_certs();
  return certs;
}

// Sets or unsets environment variables for the life of the object, then restores them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Restoring in reverse order means a variable Set twice ends with the value it had before its
    // first Set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }

  void Set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // The previous value is saved before the change. A variable that was unset is saved as
    // nullopt, so restoring unsets it instead of setting it to an empty text.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A loopback port of our own. Bound but not listening, it refuses every connection; listening,
// it tells whether anyone has connected.
class LoopbackPort {
 public:
  // Port 0 in addr lets the kernel choose a free port; getsockname reads it back afterwards.
  // EXPECT is used because ASSERT cannot appear in a constructor.
  explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      // The kernel completes incoming connections into the backlog without any accept, so a
      // connection attempt shows up in poll.
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  bool has_pending_connection() const {
    pollfd pfd{fd_, POLLIN, 0};
    // A zero timeout makes poll return at once. A queued connection makes the listening socket
    // readable.
    return ::poll(&pfd, 1, 0) > 0;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class GatehouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing inherited may route the login elsewhere.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      // Each listed variable is unset for the whole test, and env_ restores it when the fixture is
      // destroyed.
      env_.Set(name, std::nullopt);
    }
  }

  Wiring LoopbackWiring() const {
    Wiring wiring;
    // The login URL of the fixture's server, with the test CA as trust anchor, so the TLS
    // handshake can verify the server.
    wiring.gatehouse_url = server_.url();
    wiring.ca_pem = Certs().ca_pem;
    return wiring;
  }

  // "{url}", "{http}" and "{https}" stand for the login URL and the server's two origins.
  std::string Expand(const std::string& text) const {
    // Both origins use the numeric loopback host and the server's port.
    const std::string origin = "127.0.0.1:" + std::to_string(server_.port());
    return ReplaceAll(
        ReplaceAll(ReplaceAll(text, "{url}", server_.url()), "{http}", "http://" + origin),
        "{https}", "https://" + origin);
  }

  ScopedEnv env_;
  FakeGatehouse server_{Certs()};
  const Credentials creds_ = Credentials::New(" User@Example.COM ", " pa ss ");
};

TEST_F(GatehouseTest, SendsTheLoginRequestAndLogsWithoutTheSession) {
  // The body carries a user object, so the optional user field is decoded too.
  server_.add_answer({.body = R"({"sessionId":")" + std::string(kSessionId) +
                              R"(","user":{"stockSubscription":2}})"});
  kestrix::testing::LogCapture logs;
  Result<AuthResponse> answer = authenticate(creds_, LoopbackWiring());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->session_id, kSessionId);
  ASSERT_TRUE(answer->user.has_value());
  EXPECT_EQ(answer->user->stock_subscription, 2);

  const std::vector<kestrix::testing::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/identity/terminal/auth_user");
  EXPECT_EQ(request.version, "HTTP/1.1");
  // The client offers only HTTP/1.1 during the TLS handshake.
  EXPECT_EQ(request.alpn_offered, std::vector<std::string>{"http/1.1"});
  EXPECT_EQ(request.body, R"({"email":"user@example.com","password":"pa ss"})");
  // The login's own headers, in order and in lower case; besides them only what HTTP/1.1 needs.
  HeaderList own;
  for (const auto& [name, value] : request.headers) {
    // Host and Content-Length come from the HTTP layer. Their values are checked, and every other
    // header must match the login's own list exactly.
    if (name == "Host") {
      EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server_.port()));
    } else if (name == "Content-Length") {
      EXPECT_EQ(value, std::to_string(request.body.size()));
    } else {
      own.emplace_back(name, value);
    }
  }
  // The key value is the text of kTerminalKey.
  EXPECT_EQ(own, (HeaderList{{"ov-terminal-key", "7b3e9d20-a8c6-4f5b-92d7-0c4a6e1f8b35"},
                             {"accept", "application/json"},
                             {"content-type", "application/json"}}));

  const auto events = logs.events();
  // Exactly two debug events are expected: one before the request and one after a successful check
  // of the session identifier.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::kDebug);
  EXPECT_EQ(events[0].target, "kestrix::auth::gatehouse");
  EXPECT_EQ(events[0].message, "authenticating against Gatehouse API");
  EXPECT_EQ(events[0].field_order, (std::vector<std::string>{"email", "url"}));
  EXPECT_EQ(events[0].fields.at("email"), "user@example.com");
  EXPECT_EQ(events[0].fields.at("url"), server_.url());
  EXPECT_EQ(events[1].level, log::Level::kDebug);
  EXPECT_EQ(events[1].target, "kestrix::auth::gatehouse");
  EXPECT_EQ(events[1].message, "authenticated successfully (session_id redacted)");
  EXPECT_EQ(events[1].field_order, std::vector<std::string>{"session_id_prefix"});
  // The expected prefix is the part of kSessionId before its first hyphen.
  EXPECT_EQ(events[1].fields.at("session_id_prefix"), "67e55044");
  // No field of any event may contain the whole session identifier or the password.
  for (const auto& event : events) {
    for (const auto& [name, value] : event.fields) {
      EXPECT_EQ(value.find(kSessionId), std::string::npos) << name;
      EXPECT_EQ(value.find("pa ss"), std::string::npos) << name;
    }
  }
}

TEST_F(GatehouseTest, AcceptsEverySuccessStatusAndTheHostName) {
  // 201 and 299 lie at both ends of the accepted range. The answers are used in order, one per
  // loop pass, and the delayed one must still succeed within the wiring's timeouts.
  server_.add_answer({.status = 201, .body = kValidBody});
  server_.add_answer({.status = 299, .body = kValidBody, .delay = std::chrono::milliseconds(50)});
  Wiring wiring = LoopbackWiring();
  // The test expects the server's certificate to be accepted under both the numeric host and the
  // name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    wiring.gatehouse_url = server_.url(host);
    Result<AuthResponse> answer = authenticate(creds_, wiring);
    ASSERT_TRUE(answer.ok()) << host << ": " << answer.error().text();
    EXPECT_EQ(answer->session_id, kSessionId);
    // kValidBody carries neither a user nor a session time, so both optional fields stay empty.
    EXPECT_FALSE(answer->user.has_value());
    EXPECT_FALSE(answer->session_created.has_value());
  }
}

TEST_F(GatehouseTest, ReadsABodyOfTheLargestSize) {
  // Exactly kMaxBodyBytes is still read. SuccessBodyTooLong checks the case one byte longer.
  server_.add_answer({.body = PaddedValidBody(kMaxBodyBytes)});
  Result<AuthResponse> answer = authenticate(creds_, LoopbackWiring());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->session_id, kSessionId);
}

struct FailureCase {
  const char* name;
  std::vector<ScriptedAnswer> answers;
  std::string detail;         // "{url}", "{http}" and "{https}" are expanded
  // Set for stalling answers so that the case fails within about a second and does not wait for
  // the default limits.
  bool short_limits = false;  // for answers that never complete
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class GatehouseFailureTest : public GatehouseTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GatehouseFailureTest, ReportsTheFailure) {
  const FailureCase& c = GetParam();
  // Each answer is copied, so Expand can rewrite the header values without changing the shared
  // parameter.
  for (ScriptedAnswer answer : c.answers) {
    // Only header values are expanded; this is where the Location of a redirect names the server.
    for (auto& header : answer.headers) header.second = Expand(header.second);
    server_.add_answer(std::move(answer));
  }
  Wiring wiring = LoopbackWiring();
  if (c.short_limits) {
    wiring.gatehouse_timeout = std::chrono::milliseconds(1000);
    wiring.gatehouse_connect_timeout = std::chrono::milliseconds(1000);
  }
  Result<AuthResponse> answer = authenticate(creds_, wiring);
  ASSERT_FALSE(answer.ok());
  // The whole text is compared, including the "Authentication error: " prefix.
  EXPECT_EQ(answer.error().text(), "Authentication error: " + Expand(c.detail));
}

const std::string kBadCreds = "invalid credentials (server returned 401/404)";
const std::string kUndecodable =
    "failed to parse Gatehouse API response: error decoding response body";
const std::string kBodyFailed =
    "failed to parse Gatehouse API response: request or response body error";

// A redirect answer with no body, whose Location is taken as given or expanded later.
ScriptedAnswer Redirect(int status, std::string location) {
  return ScriptedAnswer{.status = status, .headers = {{"Location", std::move(location)}}};
}

// Traces: a 401 cut short still gives kBadCreds, because its body is never read. SessionIdNotUuid
// decodes as JSON but then fails check_session_id with that function's own message. DuplicateKey
// is refused while decoding. TooManyRedirects queues 11 redirects, and the client is expected to
// give up with a redirect error.
INSTANTIATE_TEST_SUITE_P(
    Answers, GatehouseFailureTest,
    ::testing::Values(
        FailureCase{"Unauthorized", {{.status = 401, .body = "go away"}}, kBadCreds},
        FailureCase{"NotFound", {{.status = 404, .body = "{}"}}, kBadCreds},
        FailureCase{"UnauthorizedBodyCutShort",
                    {{.status = 401, .body = "0123456789", .ending = Ending::kCloseMidBody}},
                    kBadCreds},
        FailureCase{"Forbidden",
                    {{.status = 403, .body = "denied"}},
                    "Gatehouse API returned HTTP 403 Forbidden: denied"},
        FailureCase{"ServerErrorBodyNotUtf8",
                    {{.status = 500, .body = "bad \xFF\xC3( end"}},
                    "Gatehouse API returned HTTP 500 Internal Server Error: bad \uFFFD\uFFFD( end"},
        FailureCase{"EmptyErrorBody",
                    {{.status = 503}},
                    "Gatehouse API returned HTTP 503 Service Unavailable: "},
        FailureCase{"StatusWithoutPhrase",
                    {{.status = 599, .body = "x"}},
                    "Gatehouse API returned HTTP 599 <unknown status code>: x"},
        FailureCase{"RedirectWithoutLocation",
                    {{.status = 302, .body = "moved"}},
                    "Gatehouse API returned HTTP 302 Found: moved"},
        FailureCase{"ErrorBodyCutShort",
                    {{.status = 500, .body = "0123456789", .ending = Ending::kCloseMidBody}},
                    "Gatehouse API returned HTTP 500 Internal Server Error: <unreadable>"},
        FailureCase{"ErrorBodyStalls",
                    {{.status = 502, .body = "0123456789", .ending = Ending::kStallMidBody}},
                    "Gatehouse API returned HTTP 502 Bad Gateway: <unreadable>",
                    true},
        FailureCase{"BodyNotJson", {{.body = "<html></html>"}}, kUndecodable},
        FailureCase{"SessionIdMissing", {{.body = R"({"user":{}})"}}, kUndecodable},
        FailureCase{"SessionIdNull", {{.body = R"({"sessionId":null})"}}, kUndecodable},
        FailureCase{
            "DuplicateKey", {{.body = R"({"sessionId":"abc","sessionId":"abc"})"}}, kUndecodable},
        FailureCase{"SessionIdNotUuid",
                    {{.body = R"({"sessionId":"abc"})"}},
                    "Gatehouse API returned invalid session UUID 'abc': invalid length: expected "
                    "length 32 for simple format, found 3"},
        FailureCase{"SuccessBodyCutShort",
                    {{.body = kValidBody, .ending = Ending::kCloseMidBody}},
                    kBodyFailed},
        FailureCase{"SuccessBodyStalls",
                    {{.body = kValidBody, .ending = Ending::kStallMidBody}},
                    kBodyFailed,
                    true},
        // A body longer than the client reads counts as unreadable.
        FailureCase{
            "SuccessBodyTooLong", {{.body = PaddedValidBody(kMaxBodyBytes + 1)}}, kBodyFailed},
        FailureCase{"ErrorBodyTooLong",
                    {{.status = 500, .body = std::string(kMaxBodyBytes + 1, 'x')}},
                    "Gatehouse API returned HTTP 500 Internal Server Error: <unreadable>"},
        FailureCase{"NoAnswerInTime",
                    {{.ending = Ending::kStall}},
                    "Gatehouse API request failed: error sending request for url ({url})",
                    true},
        FailureCase{"RedirectToHttp",
                    {Redirect(302, "{http}/identity/terminal/auth_user")},
                    "Gatehouse API request failed: error following redirect for url ({url})"},
        FailureCase{
            "TooManyRedirects",
            std::vector<ScriptedAnswer>(11, Redirect(307, "{https}/identity/terminal/auth_user")),
            "Gatehouse API request failed: error following redirect for url ({url})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatehouseTest, NeverFollowsARedirectToPlainHttp) {
  LoopbackPort plain(/*listening=*/true);
  // The target is a listening plain-HTTP port of our own, so any connection attempt to it would
  // show up.
  server_.add_answer(Redirect(307, "http://" + plain.address() + "/identity/terminal/auth_user"));
  Result<AuthResponse> answer = authenticate(creds_, LoopbackWiring());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(
      answer.error().detail(),
      "Gatehouse API request failed: error following redirect for url (" + server_.url() + ")");
  // No connection reached the plain port, so the credentials were not sent in clear.
  EXPECT_FALSE(plain.has_pending_connection());  // the password never left in clear
}

TEST_F(GatehouseTest, FollowsRedirectsToHttps) {
  struct Case {
    int status;
    bool absolute;       // the Location is a whole URL, else a path
    std::string method;  // of the second request
  };
  // 307 and 308 keep POST and the body. 302 and 303 are expected to continue as GET with no body
  // and no content-type header.
  for (const Case& c : {Case{307, true, "POST"}, Case{308, false, "POST"}, Case{302, false, "GET"},
                        Case{303, true, "GET"}}) {
    // A fresh server for each case makes its request list hold exactly this case's two requests.
    FakeGatehouse server(Certs());
    server.add_answer(
        Redirect(c.status, c.absolute ? server.url("127.0.0.1", "/moved") : "/moved"));
    server.add_answer({.body = kValidBody});
    Wiring wiring = LoopbackWiring();
    wiring.gatehouse_url = server.url();
    Result<AuthResponse> answer = authenticate(creds_, wiring);
    ASSERT_TRUE(answer.ok()) << c.status << ": " << answer.error().text();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.method);
    EXPECT_EQ(requests[1].target, "/moved");
    const bool keeps_body = c.method == "POST";
    EXPECT_EQ(requests[1].body, keeps_body ? requests[0].body : "") << c.status;
    bool has_content_type = false;
    for (const auto& header : requests[1].headers)
      has_content_type |= header.first == "content-type";
    EXPECT_EQ(has_content_type, keeps_body) << c.status;
  }
}

TEST_F(GatehouseTest, FailuresBeforeAnyAnswer) {
  // A bound socket that is not listening refuses every connection.
  LoopbackPort refusing(/*listening=*/false);
  const std::string refused_url = "https://" + refusing.address() + "/identity/terminal/auth_user";
  struct Case {
    const char* name;
    std::string url;
    std::string ca_pem;
    std::string detail;
  };
  const std::string sending = "Gatehouse API request failed: error sending request for url (";
  for (const Case& c : {
           // The cases are: a refused connection; a server certificate from an unrelated CA; an
           // empty ca_pem, meaning system trust, which does not know the test CA; PEM text holding
           // no certificate, which fails while the client is built; and a malformed URL or an ftp
           // scheme, which fail at post with a builder error.
           Case{"refused", refused_url, Certs().ca_pem, sending + refused_url + ")"},
           Case{"unrelated CA", server_.url(), Certs().other_ca_pem, sending + server_.url() + ")"},
           Case{"system trust", server_.url(), "", sending + server_.url() + ")"},
           Case{"anchors without a certificate", server_.url(), "not a certificate",
                "failed to build HTTP client: builder error"},
           Case{"not a URL", "not a url", Certs().ca_pem,
                "Gatehouse API request failed: builder error"},
           Case{"unsupported scheme", "ftp://127.0.0.1/x", Certs().ca_pem,
                "Gatehouse API request failed: builder error"},
       }) {
    Wiring wiring;
    wiring.gatehouse_url = c.url;
    wiring.ca_pem = c.ca_pem;
    Result<AuthResponse> answer = authenticate(creds_, wiring);
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().kind(), Error::Kind::kAuth) << c.name;
    EXPECT_EQ(answer.error().detail(), c.detail) << c.name;
  }
  // The TLS handshakes failed: no request was ever read.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GatehouseTest, ProxiesComeFromTheEnvironment) {
  // The proxy port refuses connections, so a login routed through it fails, while a direct login
  // succeeds.
  LoopbackPort proxy(/*listening=*/false);
  const std::string proxy_url = "http://" + proxy.address();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool through_proxy;  // the login then fails: the proxy refuses connections
  };
  for (const Case& c : {
           Case{"HTTPS_PROXY", {{"HTTPS_PROXY", proxy_url}}, true},
           Case{"https_proxy", {{"https_proxy", proxy_url}}, true},
           Case{"ALL_PROXY", {{"ALL_PROXY", proxy_url}}, true},
           Case{
               "NO_PROXY bypasses", {{"HTTPS_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, false},
           Case{
               "no_proxy bypasses", {{"HTTPS_PROXY", proxy_url}, {"no_proxy", "127.0.0.1"}}, false},
           Case{"HTTP_PROXY is not for https", {{"HTTP_PROXY", proxy_url}}, false},
           // A set NO_PROXY wins even when empty, whatever no_proxy says.
           Case{"empty NO_PROXY wins",
                {{"HTTPS_PROXY", proxy_url}, {"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}},
                true},
       }) {
    // Each case's variables are restored at the end of the loop pass. The fixture has already
    // unset every proxy variable.
    ScopedEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    // One answer is queued for each case; a direct login consumes it.
    server_.add_answer({.body = kValidBody});
    const size_t before = server_.requests().size();
    Result<AuthResponse> answer = authenticate(creds_, LoopbackWiring());
    if (c.through_proxy) {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(
          answer.error().detail(),
          "Gatehouse API request failed: error sending request for url (" + server_.url() + ")")
          << c.name;
      // The server saw no new request, so the login went only toward the proxy.
      EXPECT_EQ(server_.requests().size(), before) << c.name;
      // The answer stays queued for the next case; take it off with a direct login.
      ScopedEnv direct;
      // With the case's variables unset, this direct login consumes the queued answer, so the next
      // case starts with an empty queue.
      for (const auto& [name, value] : c.env) direct.Set(name, std::nullopt);
      ASSERT_TRUE(authenticate(creds_, LoopbackWiring()).ok());
    } else {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().text();
    }
  }
}

}  // namespace
}  // namespace kestrix::auth
