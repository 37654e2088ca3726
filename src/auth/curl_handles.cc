// Copyright (c) Kestrix developers.

#include "auth/curl_handles.h"

namespace kestrix::auth {

namespace {

bool GlobalInit() {
  // Thread-safe in this libcurl; the state lives until the process ends.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

std::optional<CurlEasy> CurlEasy::create() {
  if (!GlobalInit()) return std::nullopt;
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return std::nullopt;
  return CurlEasy(handle);
}

bool CurlHeaderList::append(const std::string& line) {
  curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
  if (grown == nullptr) return false;
  list_.release();  // `grown` owns the old nodes now
  list_.reset(grown);
  return true;
}

std::optional<CurlUrl> CurlUrl::parse(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (parsed.url_ == nullptr) return std::nullopt;
  if (curl_url_set(parsed.url_.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return parsed;
}

std::string CurlUrl::scheme() const {
  char* scheme = nullptr;
  if (curl_url_get(url_.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return {};
  std::string out(scheme);
  curl_free(scheme);
  return out;
}

}  // namespace kestrix::auth
