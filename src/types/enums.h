// Copyright (c) Kestrix developers.
//
// The small enumerations of the streaming protocol that the rest of the library shares: the
// security type of a contract, the kind of a subscription, the server's answer to a subscription
// request and the server's reason for ending a connection. Each has its wire code as its value
// and a name, its text form in log fields, error texts and Python events.

#ifndef KESTRIX_TYPES_ENUMS_H_
#define KESTRIX_TYPES_ENUMS_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrix::types {

// The security type of a contract; one byte on the wire.
enum class SecType : uint8_t { kStock = 0, kOption = 1, kIndex = 2, kRate = 3 };

// "Stock", "Option", "Index", "Rate".
constexpr std::string_view sec_type_name(SecType type) {
  switch (type) {
    case SecType::kStock: return "Stock";
    case SecType::kOption: return "Option";
    case SecType::kIndex: return "Index";
    case SecType::kRate: return "Rate";
  }
  return "Unknown";
}

// The type with this wire code, or nothing for a code outside 0..3.
constexpr std::optional<SecType> sec_type_from_code(uint8_t code) {
  if (code > 3) return std::nullopt;
  return static_cast<SecType>(code);
}

// What a per-contract subscription delivers; each kind has its own subscribe and unsubscribe
// message.
enum class SubscriptionKind : uint8_t { kQuote = 0, kTrade = 1, kOpenInterest = 2 };

// "Quote", "Trade", "OpenInterest".
constexpr std::string_view subscription_kind_name(SubscriptionKind kind) {
  switch (kind) {
    case SubscriptionKind::kQuote: return "Quote";
    case SubscriptionKind::kTrade: return "Trade";
    case SubscriptionKind::kOpenInterest: return "OpenInterest";
  }
  return "Unknown";
}

// The server's answer to a subscription request.
enum class StreamResponseType : uint8_t {
  kSubscribed = 0,
  kError = 1,
  kMaxStreamsReached = 2,
  kInvalidPerms = 3,
};

// "Subscribed", "Error", "MaxStreamsReached", "InvalidPerms".
constexpr std::string_view stream_response_type_name(StreamResponseType type) {
  switch (type) {
    case StreamResponseType::kSubscribed: return "Subscribed";
    case StreamResponseType::kError: return "Error";
    case StreamResponseType::kMaxStreamsReached: return "MaxStreamsReached";
    case StreamResponseType::kInvalidPerms: return "InvalidPerms";
  }
  return "Unknown";
}

// The server's reason for ending a connection or refusing a login. 10 and 11 are not reasons.
enum class RemoveReason : int16_t {
  kUnspecified = -1,
  kInvalidCredentials = 0,
  kInvalidLoginValues = 1,
  kInvalidLoginSize = 2,
  kGeneralValidationError = 3,
  kTimedOut = 4,
  kClientForcedDisconnect = 5,
  kAccountAlreadyConnected = 6,
  kSessionTokenExpired = 7,
  kInvalidSessionToken = 8,
  kFreeAccount = 9,
  kTooManyRequests = 12,
  kNoStartDate = 13,
  kLoginTimedOut = 14,
  kServerRestarting = 15,
  kSessionTokenNotFound = 16,
  kServerUserDoesNotExist = 17,
  kInvalidCredentialsNullUser = 18,
};

// The reason's name, such as "InvalidCredentials" or "Unspecified".
constexpr std::string_view remove_reason_name(RemoveReason reason) {
  switch (reason) {
    case RemoveReason::kUnspecified: return "Unspecified";
    case RemoveReason::kInvalidCredentials: return "InvalidCredentials";
    case RemoveReason::kInvalidLoginValues: return "InvalidLoginValues";
    case RemoveReason::kInvalidLoginSize: return "InvalidLoginSize";
    case RemoveReason::kGeneralValidationError: return "GeneralValidationError";
    case RemoveReason::kTimedOut: return "TimedOut";
    case RemoveReason::kClientForcedDisconnect: return "ClientForcedDisconnect";
    case RemoveReason::kAccountAlreadyConnected: return "AccountAlreadyConnected";
    case RemoveReason::kSessionTokenExpired: return "SessionTokenExpired";
    case RemoveReason::kInvalidSessionToken: return "InvalidSessionToken";
    case RemoveReason::kFreeAccount: return "FreeAccount";
    case RemoveReason::kTooManyRequests: return "TooManyRequests";
    case RemoveReason::kNoStartDate: return "NoStartDate";
    case RemoveReason::kLoginTimedOut: return "LoginTimedOut";
    case RemoveReason::kServerRestarting: return "ServerRestarting";
    case RemoveReason::kSessionTokenNotFound: return "SessionTokenNotFound";
    case RemoveReason::kServerUserDoesNotExist: return "ServerUserDoesNotExist";
    case RemoveReason::kInvalidCredentialsNullUser: return "InvalidCredentialsNullUser";
  }
  return "Unspecified";
}

// The reason with this number; 10, 11 and every number outside -1..18 read as kUnspecified.
constexpr RemoveReason remove_reason_from_code(int code) {
  if (code < -1 || code > 18 || code == 10 || code == 11) return RemoveReason::kUnspecified;
  return static_cast<RemoveReason>(code);
}

// True for the reasons after which reconnecting cannot help (bad credentials, a free account, the
// account in use elsewhere): the client stops for good.
constexpr bool is_permanent(RemoveReason reason) {
  switch (reason) {
    case RemoveReason::kInvalidCredentials:
    case RemoveReason::kInvalidLoginValues:
    case RemoveReason::kInvalidLoginSize:
    case RemoveReason::kAccountAlreadyConnected:
    case RemoveReason::kFreeAccount:
    case RemoveReason::kServerUserDoesNotExist:
    case RemoveReason::kInvalidCredentialsNullUser: return true;
    default: return false;
  }
}

}  // namespace kestrix::types

#endif  // KESTRIX_TYPES_ENUMS_H_
