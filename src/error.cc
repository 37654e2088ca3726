// Copyright (c) Kestrix developers.

#include "error.h"

#include <array>

#include "text/escape.h"

namespace kestrix {

namespace {

// Descriptions indexed by gRPC status code, one row for each code from 0 to 16;
// status_code_description uses row 2 ("Unknown error") for any code outside the table, so adding
// or removing a row changes which codes count as known.
constexpr std::array<std::string_view, 17> kCodeDescriptions = {
    "The operation completed successfully",
    "The operation was cancelled",
    "Unknown error",
    "Client specified an invalid argument",
    "Deadline expired before operation could complete",
    "Some requested entity was not found",
    "Some entity that we attempted to create already exists",
    "The caller does not have permission to execute the specified operation",
    "Some resource has been exhausted",
    "The system is not in a state required for the operation's execution",
    "The operation was aborted",
    "Operation was attempted past the valid range",
    "Operation is not implemented or not supported",
    "Internal error",
    "The service is currently unavailable",
    "Unrecoverable data loss or corruption",
    "The request does not have valid authentication credentials",
};

// Gives the fixed text that starts each kind's full text; the kinds that carry a payload end in ":
// " because text() appends the detail directly, while NoData and Forked give their whole text and
// add nothing.
std::string_view Prefix(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::kTransport: return "gRPC transport error: ";
    case Error::Kind::kStatus: return "gRPC status: ";
    case Error::Kind::kDecompress: return "Decompression failed: ";
    case Error::Kind::kDecode: return "Protobuf decode failed: ";
    case Error::Kind::kNoData: return "No data returned";
    case Error::Kind::kAuth: return "Authentication error: ";
    case Error::Kind::kVelaConnection: return "VELA connection error: ";
    case Error::Kind::kVelaProtocol: return "VELA protocol error: ";
    case Error::Kind::kVelaDisconnected: return "VELA disconnected: ";
    case Error::Kind::kConfig: return "Configuration error: ";
    case Error::Kind::kHttp: return "HTTP error: ";
    case Error::Kind::kIo: return "IO error: ";
    case Error::Kind::kTls: return "TLS error: ";
    case Error::Kind::kForked:
      return "Refused in a process made by fork: a Kestrix client belongs to the process that "
             "made it, and a process made by fork from another process that had begun to make a "
             "client can neither use that client nor make one of its own; start such processes "
             "with the \"spawn\" start method, or with \"forkserver\" where the fork server "
             "itself makes no client, or fork before the first client is begun";
  }
  // The switch returns for all fourteen declared kinds, so this is reached only for a Kind value
  // outside the enumerators.
  return "";
}

}  // namespace

std::string_view status_code_description(int code) {
  // Negative and too-large codes both fall back to row 2: code -1 or code 17 each give "Unknown
  // error".
  if (code < 0 || code >= static_cast<int>(kCodeDescriptions.size())) return kCodeDescriptions[2];
  return kCodeDescriptions[code];
}

Error Error::From(Status status) {
  // The private constructor is given an empty detail because detail() never reads detail_ for
  // kStatus and builds its text from status_ instead.
  Error error(Kind::kStatus, {});
  error.status_ = std::make_unique<Status>(std::move(status));
  return error;
}

std::string Error::detail() const {
  if (kind_ != Kind::kStatus) return detail_;
  // Status{14, "upstream down", ""} gives code: 'The service is currently unavailable', message:
  // "upstream down"; an empty message or an empty source leaves its part out.
  std::string out = "code: '";
  out += status_code_description(status_->code);
  out += "'";
  if (!status_->message.empty()) {
    out += ", message: ";
    out += text::debug_quote(status_->message);
  }
  if (!status_->source.empty()) {
    out += ", source: ";
    // The source follows unquoted and unescaped, unlike the message.
    out += status_->source;
  }
  return out;
}

std::string Error::text() const {
  std::string out(Prefix(kind_));
  // NoData and Forked carry no payload, so their text is the prefix alone.
  if (kind_ != Kind::kNoData && kind_ != Kind::kForked) out += detail();
  return out;
}

std::ostream& operator<<(std::ostream& os, const Error& error) { return os << error.text(); }

}  // namespace kestrix
