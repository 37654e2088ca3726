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

// Every enumerator, its wire code and its name come from the rows of enums.def.

// The security type of a contract; one byte on the wire.
enum class SecType : uint8_t {
#define KX_SEC_TYPE(name, code) k##name = code,
#include "types/enums.def"
};

// "Stock", "Option", "Index", "Rate".
constexpr std::string_view sec_type_name(SecType type) {
  switch (type) {
    // clang-format off
#define KX_SEC_TYPE(name, code) case SecType::k##name: return #name;
#include "types/enums.def"
    // clang-format on
  }
  return "Unknown";
}

// The type with this wire code, or nothing for a code without one.
constexpr std::optional<SecType> sec_type_from_code(uint8_t code) {
  switch (code) {
    // clang-format off
#define KX_SEC_TYPE(name, code) case code: return SecType::k##name;
#include "types/enums.def"
    // clang-format on
  }
  return std::nullopt;
}

// What a per-contract subscription delivers; each kind has its own subscribe and unsubscribe
// message.
enum class SubscriptionKind : uint8_t {
#define KX_SUBSCRIPTION_KIND(name, code) k##name = code,
#include "types/enums.def"
};

// "Quote", "Trade", "OpenInterest".
constexpr std::string_view subscription_kind_name(SubscriptionKind kind) {
  switch (kind) {
    // clang-format off
#define KX_SUBSCRIPTION_KIND(name, code) case SubscriptionKind::k##name: return #name;
#include "types/enums.def"
    // clang-format on
  }
  return "Unknown";
}

// The server's answer to a subscription request.
enum class StreamResponseType : uint8_t {
#define KX_STREAM_RESPONSE_TYPE(name, code) k##name = code,
#include "types/enums.def"
};

// "Subscribed", "Error", "MaxStreamsReached", "InvalidPerms".
constexpr std::string_view stream_response_type_name(StreamResponseType type) {
  switch (type) {
    // clang-format off
#define KX_STREAM_RESPONSE_TYPE(name, code) case StreamResponseType::k##name: return #name;
#include "types/enums.def"
    // clang-format on
  }
  return "Unknown";
}

// The answer with this wire code, or nothing for a code without one.
constexpr std::optional<StreamResponseType> stream_response_type_from_code(int32_t code) {
  switch (code) {
    // clang-format off
#define KX_STREAM_RESPONSE_TYPE(name, code) case code: return StreamResponseType::k##name;
#include "types/enums.def"
    // clang-format on
  }
  return std::nullopt;
}

// The server's reason for ending a connection or refusing a login.
enum class RemoveReason : int16_t {
#define KX_REMOVE_REASON(name, code, permanent) k##name = code,
#include "types/enums.def"
};

// The reason's name, such as "InvalidCredentials" or "Unspecified".
constexpr std::string_view remove_reason_name(RemoveReason reason) {
  switch (reason) {
    // clang-format off
#define KX_REMOVE_REASON(name, code, permanent) case RemoveReason::k##name: return #name;
#include "types/enums.def"
    // clang-format on
  }
  return "Unspecified";
}

// The reason with this number; a number without a reason (10, 11, any outside -1..18) reads as
// kUnspecified.
constexpr RemoveReason remove_reason_from_code(int code) {
  switch (code) {
    // clang-format off
#define KX_REMOVE_REASON(name, code, permanent) case code: return RemoveReason::k##name;
#include "types/enums.def"
    // clang-format on
  }
  return RemoveReason::kUnspecified;
}

// True for the reasons after which reconnecting cannot help (bad credentials, a free account, the
// account in use elsewhere): the client stops for good.
constexpr bool is_permanent(RemoveReason reason) {
  switch (reason) {
    // clang-format off
#define KX_REMOVE_REASON(name, code, permanent) case RemoveReason::k##name: return permanent;
#include "types/enums.def"
    // clang-format on
  }
  return false;
}

}  // namespace kestrix::types

#endif  // KESTRIX_TYPES_ENUMS_H_
