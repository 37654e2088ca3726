// Copyright (c) Kestrix developers.
//
// Owners of libcurl's resources: an easy handle, a header list and a parsed URL. Each frees its
// resource when it goes.

#ifndef KESTRIX_AUTH_CURL_HANDLES_H_
#define KESTRIX_AUTH_CURL_HANDLES_H_

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace kestrix::auth {

// One easy handle. libcurl's process-wide state is set up on first use and kept for the process.
class CurlEasy {
 public:
  // Nothing when libcurl cannot make a handle.
  static std::optional<CurlEasy> create();

  CURL* get() const { return handle_.get(); }

 private:
  struct Free {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  explicit CurlEasy(CURL* handle) : handle_(handle) {}

  std::unique_ptr<CURL, Free> handle_;
};

// A request header list ("Name: value" lines, in order).
class CurlHeaderList {
 public:
  // False when the line could not be added (memory exhausted).
  bool append(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
};

// A URL parsed by libcurl.
class CurlUrl {
 public:
  // Nothing when `url` is not an absolute URL.
  static std::optional<CurlUrl> parse(const std::string& url);

  // The scheme in lower case.
  std::string scheme() const;

 private:
  struct Free {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  explicit CurlUrl(CURLU* url) : url_(url) {}

  std::unique_ptr<CURLU, Free> url_;
};

}  // namespace kestrix::auth

#endif  // KESTRIX_AUTH_CURL_HANDLES_H_
