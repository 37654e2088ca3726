// Copyright (c) Kestrix developers.

#include "auth/http_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace kestrix::auth {

namespace {

using Clock = std::chrono::steady_clock;

// Counts redirects within one post(); the check against it runs before each further hop is taken.
constexpr int kMaxRedirects = 10;

// Only these statuses are followed; any other answer, 300 and 304 included, is returned as the
// final one.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ASCII case-insensitive prefix test, used to spot "content-" headers in any letter case; a text
// shorter than the prefix never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

template <typename T>
bool Set(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// True when `pem` holds at least one certificate.
bool HoldsCertificate(const std::string& pem) {
  struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
  };
  // The memory BIO reads `pem` in place, so `pem` must outlive it; one parsed certificate is
  // enough to return true.
  std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  // A failed parse leaves entries on OpenSSL's error queue; clearing them keeps them out of a
  // later, unrelated OpenSSL call.
  ERR_clear_error();
  X509_free(cert);
  return cert != nullptr;
}

// What one transfer's callbacks learn: the final answer's head and body.
struct Transfer {
  const std::function<bool(int)>* wants_body;
  // The status of the latest "HTTP/" line, reset on each head, so a 100 Continue is replaced by
  // the answer that follows it.
  int status = 0;
  bool head_done = false;
  bool body_skipped = false;
  std::string body{};
};

// libcurl calls this once per header line, line ending included; any return other than `length`
// aborts the transfer.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK": three digits after the first blank.
    transfer->status = 0;
    size_t blank = line.find(' ');
    // Requiring blank + 4 bytes ensures three characters follow the blank, e.g. "HTTP/1.1 404"
    // gives 404; a malformed line leaves status 0, which never completes a head.
    if (blank != std::string_view::npos && line.size() >= blank + 4) {
      std::string_view code = line.substr(blank + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        transfer->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
    }
  } else if ((line == "\r\n" || line == "\n") && transfer->status >= 200) {
    // The end of the final head (an informational answer's head is followed by another).
    transfer->head_done = true;
    // The caller decides on the status alone; a false answer aborts here, and post() then returns
    // that status with an empty body and no body error.
    if (!(*transfer->wants_body)(transfer->status)) {
      transfer->body_skipped = true;
      return 0;  // ends the transfer without reading the body
    }
  }
  return length;
}

// Comparing against the space left instead of adding avoids overflow: with 1048000 bytes held and
// a 1000-byte piece, only 576 remain, so the transfer ends.
size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Returning less than was given ends the transfer: the body then counts as unreadable.
  if (length > kMaxBodyBytes - transfer->body.size()) return 0;
  transfer->body.append(data, length);
  return length;
}

}  // namespace

std::string HttpError::text() const {
  std::string out;
  switch (kind) {
    case Kind::kBuilder: out = "builder error"; break;
    case Kind::kRequest: out = "error sending request"; break;
    case Kind::kRedirect: out = "error following redirect"; break;
    case Kind::kBody: out = "request or response body error"; break;
    case Kind::kDecode: out = "error decoding response body"; break;
  }
  // An empty `url` adds nothing, so a builder error reads just "builder error".
  if (!url.empty()) out += " for url (" + url + ")";
  return out;
}

std::optional<HttpClient> HttpClient::create(HttpOptions options) {
  std::optional<CurlEasy> easy = CurlEasy::create();
  if (!easy) return std::nullopt;
  CURL* h = easy->get();
  // The && chain stops at the first option libcurl refuses, and then no client is built.
  // SUPPRESS_CONNECT_HEADERS keeps a proxy's CONNECT answer from reaching OnHeaderLine as if it
  // were the server's head.
  bool ok = Set(h, CURLOPT_NOSIGNAL, 1L) && Set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
            Set(h, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) &&
            Set(h, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}) &&
            Set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            Set(h, CURLOPT_HEADERFUNCTION, OnHeaderLine) &&
            Set(h, CURLOPT_WRITEFUNCTION, OnBodyData) &&
            // Always set, so that libcurl never reads proxy variables of its own.
            Set(h, CURLOPT_NOPROXY, options.proxies.no_proxy.c_str());
  if (ok && !options.ca_pem.empty()) {
    // Anchors in which no certificate parses make create() return nothing.
    if (!HoldsCertificate(options.ca_pem)) return std::nullopt;
    // CURL_BLOB_COPY makes libcurl keep its own copy, so `anchors` may go out of scope once the
    // options are set.
    curl_blob anchors{options.ca_pem.data(), options.ca_pem.size(), CURL_BLOB_COPY};
    // The anchors replace the system's bundle and directory, also for an HTTPS proxy.
    ok = Set(h, CURLOPT_CAINFO_BLOB, &anchors) && Set(h, CURLOPT_CAPATH, nullptr) &&
         Set(h, CURLOPT_PROXY_CAINFO_BLOB, &anchors) && Set(h, CURLOPT_PROXY_CAPATH, nullptr);
  }
  if (!ok) return std::nullopt;
  return HttpClient(std::move(*easy), std::move(options));
}

std::variant<HttpResponse, HttpError> HttpClient::post(
    const std::string& url, std::span<const std::string> headers, std::string_view body,
    const std::function<bool(int status)>& wants_body) {
  // One deadline covers every hop, so each redirect gets only the time that is left.
  const Clock::time_point deadline = Clock::now() + options_.timeout;
  std::optional<CurlUrl> parsed = CurlUrl::parse(url);
  if (!parsed) return HttpError{HttpError::Kind::kBuilder, {}};
  std::string scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return HttpError{HttpError::Kind::kBuilder, {}};

  CURL* h = easy_.get();
  // The hop's URL; a failure after a redirect reports the URL of the hop that failed.
  std::string current = url;
  bool is_post = true;
  for (int redirects = 0;; ++redirects) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return HttpError{HttpError::Kind::kRequest, current};

    CurlHeaderList header_list;
    bool ok = true;
    for (const std::string& line : headers) {
      // A redirect that turns the POST into a GET drops the body and its headers.
      if (!is_post && StartsWithNoCase(line, "content-")) continue;
      ok = ok && header_list.append(line);
    }
    ok = ok && header_list.append("Expect:");  // no "100-continue" round trip

    // Fresh for each hop, so the status, head flag and body of a redirect answer never carry into
    // the next one.
    Transfer transfer{&wants_body};
    ok = ok && Set(h, CURLOPT_URL, current.c_str()) &&
         Set(h, CURLOPT_HTTPHEADER, header_list.get()) &&
         Set(h, CURLOPT_PROXY, options_.proxies.for_scheme(scheme).c_str()) &&
         Set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())) &&
         Set(h, CURLOPT_CONNECTTIMEOUT_MS,
             static_cast<long>(std::min(remaining, options_.connect_timeout).count())) &&
         Set(h, CURLOPT_HEADERDATA, &transfer) && Set(h, CURLOPT_WRITEDATA, &transfer);
    if (is_post) {
      // The explicit size lets the body hold any bytes; an empty view may have a null data(), so
      // "" is passed to keep the pointer non-null.
      ok = ok && Set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
           Set(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    } else {
      // Switches a handle that last sent a POST back to GET after a 301, 302 or 303.
      ok = ok && Set(h, CURLOPT_HTTPGET, 1L);
    }
    if (!ok) return HttpError{HttpError::Kind::kBuilder, {}};

    const CURLcode code = curl_easy_perform(h);
    // No final head, e.g. a refused connection or the deadline passing first, leaves no status to
    // report.
    if (!transfer.head_done) return HttpError{HttpError::Kind::kRequest, current};

    char* location = nullptr;
    if (IsRedirect(transfer.status) &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      std::optional<CurlUrl> next = CurlUrl::parse(location);
      // With `redirects` counting from 0, the hop at 10 refuses, so at most ten redirects are
      // followed; a Location that is not https is refused too.
      if (redirects == kMaxRedirects || !next || next->scheme() != "https") {
        return HttpError{HttpError::Kind::kRedirect, current};
      }
      // 301, 302 and 303 turn the POST into a GET; 307 and 308 re-send the body.
      if (transfer.status <= 303) is_post = false;
      current = location;
      // Keeps the next hop on the https proxy.
      scheme = "https";
      continue;
    }

    HttpResponse response{transfer.status, std::move(transfer.body), std::nullopt};
    // A failed code after the head is a body problem, such as the size cap or the deadline, unless
    // OnHeaderLine ended the transfer on purpose.
    if (code != CURLE_OK && !transfer.body_skipped) {
      response.body_error = HttpError{HttpError::Kind::kBody, {}};
    }
    return response;
  }
}

}  // namespace kestrix::auth
