// Copyright (c) Kestrix developers.
//
// Error is the one error type of the library. Every operation that can fail on its input, on a
// server's answer or on the network returns its result or an Error (see result.h). An Error is a
// plain, move-only value; its text is a fixed prefix per kind followed by the payload's own text.

#ifndef KESTRIX_ERROR_H_
#define KESTRIX_ERROR_H_

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrix {

// A gRPC status as the library keeps it: the numeric code, the message and, when the status came
// from a local failure, the debug form of its source.
struct Status {
  int code = 0;
  std::string message;
  std::string source;
};

// The description of a gRPC status code ("Unknown error" for a code outside 0..16).
std::string_view status_code_description(int code);

class Error {
 public:
  // Declaration order is the variant order; nothing outside depends on the numbers.
  enum class Kind {
    kTransport,
    kStatus,
    kDecompress,
    kDecode,
    kNoData,
    kAuth,
    kVelaConnection,
    kVelaProtocol,
    kVelaDisconnected,
    kConfig,
    kHttp,
    kIo,
    kTls,
    // Not a failure of the network or of the input: the client, or the making of one, was
    // refused in a process made by fork (process_mark.h). Its text is fixed.
    kForked,
  };

  static Error Transport(std::string detail) { return Error(Kind::kTransport, std::move(detail)); }
  static Error Decompress(std::string detail) {
    return Error(Kind::kDecompress, std::move(detail));
  }
  static Error Decode(std::string detail) { return Error(Kind::kDecode, std::move(detail)); }
  static Error NoData() { return Error(Kind::kNoData, {}); }
  static Error Auth(std::string detail) { return Error(Kind::kAuth, std::move(detail)); }
  static Error VelaConnection(std::string detail) {
    return Error(Kind::kVelaConnection, std::move(detail));
  }
  static Error VelaProtocol(std::string detail) {
    return Error(Kind::kVelaProtocol, std::move(detail));
  }
  static Error VelaDisconnected(std::string detail) {
    return Error(Kind::kVelaDisconnected, std::move(detail));
  }
  static Error Config(std::string detail) { return Error(Kind::kConfig, std::move(detail)); }
  static Error Http(std::string detail) { return Error(Kind::kHttp, std::move(detail)); }
  static Error Io(std::string detail) { return Error(Kind::kIo, std::move(detail)); }
  static Error Tls(std::string detail) { return Error(Kind::kTls, std::move(detail)); }
  static Error Forked() { return Error(Kind::kForked, {}); }

  // The only conversion: any status, also OK, becomes a Status error.
  static Error From(Status status);

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  Kind kind() const { return kind_; }

  // The payload's own text, without the prefix (what Python shows for Auth and Config).
  std::string detail() const;

  // The full text: prefix followed directly by the payload's text.
  std::string text() const;

  // Only for kStatus; nullptr otherwise.
  const Status* status() const { return status_.get(); }

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::unique_ptr<Status> status_;
};

std::ostream& operator<<(std::ostream& os, const Error& error);

}  // namespace kestrix

#endif  // KESTRIX_ERROR_H_
