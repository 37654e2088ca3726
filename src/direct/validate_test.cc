// Copyright (c) Kestrix developers.

#include "direct/validate.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrix::direct {
namespace {

TEST(ValidateDateTest, AcceptsEightAsciiDigitsWithoutCalendarCheck) {
  for (const char* date : {"20240101", "00000000", "20241399", "99999999"}) {
    EXPECT_TRUE(validate_date(date).ok()) << date;
  }
}

TEST(ValidateDateTest, RejectsEverythingElseQuotingTheText) {
  const std::string cases[] = {
      "2024-01-01",  // separators, ten bytes
      "2024010",     // seven digits
      "202401011",   // nine digits
      " 20240101",   // leading space
      "20240101 ",   // trailing space
      "",            // empty
      "2024O101",    // a letter among digits
      "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94\xef\xbc\x90\xef\xbc\x91\xef\xbc\x90"
      "\xef\xbc\x91",                         // eight full-width digits: 24 bytes
      "2024010\xd9\xa1",                      // seven digits and an Arabic-Indic one: 9 bytes
      "2024" + std::string(1, '\0') + "101",  // a NUL byte
  };
  for (const std::string& date : cases) {
    Result<void> r = validate_date(date);
    ASSERT_FALSE(r.ok()) << date;
    EXPECT_EQ(r.error().kind(), Error::Kind::kConfig);
    EXPECT_EQ(r.error().text(), "Configuration error: invalid date '" + date +
                                    "': expected YYYYMMDD format (8 digits)");
  }
}

}  // namespace
}  // namespace kestrix::direct
