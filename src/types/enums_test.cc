// Copyright (c) Kestrix developers.

#include "types/enums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrix::types {
namespace {

// One enumerator as the protocol defines it, written here apart from enums.def so that a slip in
// either shows.
template <typename E>
struct Row {
  // The enumerator as written here; code is its expected wire code as an int, which holds every
  // underlying type used (uint8_t and int16_t), and name is the text the matching _name function
  // must return.
  E value;
  int code;
  std::string_view name;
};

// The rows name the enumerators that enums.def lists, in its order: none left out, none extra.
template <typename E>
void ExpectListed(std::span<const Row<E>> rows, std::span<const E> listed) {
  // A missing or extra row fails here, and ASSERT returns from this helper so the loop below never
  // reads past the shorter span.
  ASSERT_EQ(rows.size(), listed.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // Compared as ints, which gtest prints as plain numbers; the row's name labels the position
    // that differs.
    EXPECT_EQ(static_cast<int>(rows[i].value), static_cast<int>(listed[i])) << rows[i].name;
  }
}

// clang-format off
#define KX_SEC_TYPE(name, code) SecType::k##name,
// Each array is filled by including enums.def after defining one of its row macros, the same way
// enums.h builds the enums, so it holds what the table lists, in its order.
constexpr SecType kListedSecTypes[] = {
#include "types/enums.def"
};
#define KX_SUBSCRIPTION_KIND(name, code) SubscriptionKind::k##name,
constexpr SubscriptionKind kListedSubscriptionKinds[] = {
#include "types/enums.def"
};
#define KX_STREAM_RESPONSE_TYPE(name, code) StreamResponseType::k##name,
constexpr StreamResponseType kListedStreamResponseTypes[] = {
#include "types/enums.def"
};
#define KX_REMOVE_REASON(name, code, permanent) RemoveReason::k##name,
constexpr RemoveReason kListedRemoveReasons[] = {
#include "types/enums.def"
};
// clang-format on

TEST(SecType, RoundTripsThroughCodeAndName) {
  // Written by hand, independent of enums.def: codes 0..3 in order.
  const Row<SecType> rows[] = {
      {SecType::kStock, 0, "Stock"},
      {SecType::kOption, 1, "Option"},
      {SecType::kIndex, 2, "Index"},
      {SecType::kRate, 3, "Rate"},
  };
  // The template argument is given explicitly because deduction does not convert a C array to
  // std::span<const E>.
  ExpectListed<SecType>(rows, kListedSecTypes);
  for (const Row<SecType>& row : rows) {
    EXPECT_EQ(static_cast<int>(row.value), row.code) << row.name;
    EXPECT_EQ(sec_type_name(row.value), row.name);
    // The cast matches the one-byte parameter; EXPECT_EQ compares the returned optional with the
    // plain enumerator.
    EXPECT_EQ(sec_type_from_code(static_cast<uint8_t>(row.code)), row.value) << row.name;
  }
  // 4 is the first code past the table and 255 the largest byte; both must give nothing.
  for (int code : {4, 255}) {
    EXPECT_EQ(sec_type_from_code(static_cast<uint8_t>(code)), std::nullopt) << code;
  }
  // A value with no enumerator misses every case and reaches the fallback return after the switch.
  EXPECT_EQ(sec_type_name(static_cast<SecType>(4)), "Unknown");
}

TEST(SubscriptionKind, RoundTripsThroughCodeAndName) {
  const Row<SubscriptionKind> rows[] = {
      {SubscriptionKind::kQuote, 0, "Quote"},
      {SubscriptionKind::kTrade, 1, "Trade"},
      {SubscriptionKind::kOpenInterest, 2, "OpenInterest"},
  };
  // enums.h has no from-code lookup for SubscriptionKind, so only the value and the name are
  // checked.
  ExpectListed<SubscriptionKind>(rows, kListedSubscriptionKinds);
  for (const Row<SubscriptionKind>& row : rows) {
    EXPECT_EQ(static_cast<int>(row.value), row.code) << row.name;
    EXPECT_EQ(subscription_kind_name(row.value), row.name);
  }
  EXPECT_EQ(subscription_kind_name(static_cast<SubscriptionKind>(3)), "Unknown");
}

TEST(StreamResponseType, RoundTripsThroughCodeAndName) {
  const Row<StreamResponseType> rows[] = {
      {StreamResponseType::kSubscribed, 0, "Subscribed"},
      {StreamResponseType::kError, 1, "Error"},
      {StreamResponseType::kMaxStreamsReached, 2, "MaxStreamsReached"},
      {StreamResponseType::kInvalidPerms, 3, "InvalidPerms"},
  };
  ExpectListed<StreamResponseType>(rows, kListedStreamResponseTypes);
  for (const Row<StreamResponseType>& row : rows) {
    EXPECT_EQ(static_cast<int>(row.value), row.code) << row.name;
    EXPECT_EQ(stream_response_type_name(row.value), row.name);
    EXPECT_EQ(stream_response_type_from_code(row.code), row.value) << row.name;
  }
  // The parameter is int32_t: 256 would read as 0 (kSubscribed) if it were cut to a byte, and -1
  // and INT32_MIN check the negative side.
  for (int32_t code : {-1, 4, 256, INT32_MIN}) {
    EXPECT_EQ(stream_response_type_from_code(code), std::nullopt) << code;
  }
  EXPECT_EQ(stream_response_type_name(static_cast<StreamResponseType>(4)), "Unknown");
}

TEST(RemoveReason, RoundTripsThroughCodeAndNameWithItsPermanence) {
  struct ReasonRow {
    Row<RemoveReason> row;
    bool permanent;
  };
  // Codes 10 and 11 have no reason; seven rows are permanent.
  const ReasonRow reasons[] = {
      {{RemoveReason::kUnspecified, -1, "Unspecified"}, false},
      {{RemoveReason::kInvalidCredentials, 0, "InvalidCredentials"}, true},
      {{RemoveReason::kInvalidLoginValues, 1, "InvalidLoginValues"}, true},
      {{RemoveReason::kInvalidLoginSize, 2, "InvalidLoginSize"}, true},
      {{RemoveReason::kGeneralValidationError, 3, "GeneralValidationError"}, false},
      {{RemoveReason::kTimedOut, 4, "TimedOut"}, false},
      {{RemoveReason::kClientForcedDisconnect, 5, "ClientForcedDisconnect"}, false},
      {{RemoveReason::kAccountAlreadyConnected, 6, "AccountAlreadyConnected"}, true},
      {{RemoveReason::kSessionTokenExpired, 7, "SessionTokenExpired"}, false},
      {{RemoveReason::kInvalidSessionToken, 8, "InvalidSessionToken"}, false},
      {{RemoveReason::kFreeAccount, 9, "FreeAccount"}, true},
      {{RemoveReason::kTooManyRequests, 12, "TooManyRequests"}, false},
      {{RemoveReason::kNoStartDate, 13, "NoStartDate"}, false},
      {{RemoveReason::kLoginTimedOut, 14, "LoginTimedOut"}, false},
      {{RemoveReason::kServerRestarting, 15, "ServerRestarting"}, false},
      {{RemoveReason::kSessionTokenNotFound, 16, "SessionTokenNotFound"}, false},
      {{RemoveReason::kServerUserDoesNotExist, 17, "ServerUserDoesNotExist"}, true},
      {{RemoveReason::kInvalidCredentialsNullUser, 18, "InvalidCredentialsNullUser"}, true},
  };
  // ExpectListed takes a span of plain rows, so the row parts are copied out of the pairs into a
  // contiguous vector.
  std::vector<Row<RemoveReason>> rows;
  for (const ReasonRow& reason : reasons) rows.push_back(reason.row);
  ExpectListed<RemoveReason>(rows, kListedRemoveReasons);
  for (const auto& [row, permanent] : reasons) {
    EXPECT_EQ(static_cast<int>(row.value), row.code) << row.name;
    EXPECT_EQ(remove_reason_name(row.value), row.name);
    EXPECT_EQ(remove_reason_from_code(row.code), row.value) << row.name;
    EXPECT_EQ(is_permanent(row.value), permanent) << row.name;
  }
  // Numbers without a reason read as Unspecified, which is not permanent.
  for (int code : {-2, 10, 11, 19, 65535}) {
    // -2 and 19 lie just outside -1..18, 10 and 11 are the gaps inside it, and 65535 is beyond
    // int16_t.
    EXPECT_EQ(remove_reason_from_code(code), RemoveReason::kUnspecified) << code;
  }
  // 10 cast into the enum has no enumerator, so both switches fall through to their defaults:
  // "Unspecified" and false.
  EXPECT_EQ(remove_reason_name(static_cast<RemoveReason>(10)), "Unspecified");
  EXPECT_FALSE(is_permanent(static_cast<RemoveReason>(10)));
}

}  // namespace
}  // namespace kestrix::types
