// Copyright (c) Kestrix developers.

#include "error.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

// Each string-carrying factory's text is its prefix followed directly by the payload; an empty
// payload, as with Config(""), leaves the prefix with its trailing space.
TEST(ErrorText, StringVariantsPrefixTheirPayload) {
  struct Case {
    Error error;
    const char* text;
  };
  Case cases[] = {
      {Error::Transport("transport error"), "gRPC transport error: transport error"},
      {Error::Decompress("unknown compression algorithm: 2"),
       "Decompression failed: unknown compression algorithm: 2"},
      {Error::Decode("x"), "Protobuf decode failed: x"},
      {Error::NoData(), "No data returned"},
      {Error::Auth("email (line 1) is empty"), "Authentication error: email (line 1) is empty"},
      {Error::VelaConnection("a"), "VELA connection error: a"},
      {Error::VelaProtocol("b"), "VELA protocol error: b"},
      {Error::VelaDisconnected("c"), "VELA disconnected: c"},
      {Error::Config(""), "Configuration error: "},
      {Error::Http("d"), "HTTP error: d"},
      {Error::Io("e"), "IO error: e"},
      {Error::Tls("f"), "TLS error: f"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// The fork refusal is no network fault, and names the start methods that work instead.
TEST(ErrorText, TheForkRefusalSaysWhatItIs) {
  // The fork text is long and fixed, so only its opening and the start methods it names are
  // checked, not the whole sentence.
  const std::string text = Error::Forked().text();
  EXPECT_TRUE(text.starts_with("Refused in a process made by fork: ")) << text;
  for (const char* named : {"\"spawn\"", "\"forkserver\"", "another process"}) {
    EXPECT_NE(text.find(named), std::string::npos) << named;
  }
}

TEST(ErrorText, DetailIsThePayloadAlone) {
  // detail() is the payload with no prefix, so Auth and Config can be shown without the kind's
  // label.
  EXPECT_EQ(Error::Auth("invalid credentials").detail(), "invalid credentials");
  EXPECT_EQ(Error::Config("bad").detail(), "bad");
}

TEST(ErrorStatus, CodeAndMessage) {
  // With an empty source, the text stops after the quoted message.
  Error e = Error::From(Status{14, "upstream down", ""});
  EXPECT_EQ(e.kind(), Error::Kind::kStatus);
  EXPECT_EQ(
      e.text(),
      "gRPC status: code: 'The service is currently unavailable', message: \"upstream down\"");
}

TEST(ErrorStatus, EmptyMessageEndsAfterCode) {
  // An empty message drops the whole message part, so the text ends at the quote that closes the
  // code's description.
  EXPECT_EQ(Error::From(Status{11, "", ""}).text(),
            "gRPC status: code: 'Operation was attempted past the valid range'");
}

TEST(ErrorStatus, OkIsStillAStatusError) {
  // From accepts an OK status too and still makes a kStatus error, whose description comes from
  // row 0.
  Error e = Error::From(Status{0, "", ""});
  EXPECT_EQ(e.kind(), Error::Kind::kStatus);
  EXPECT_EQ(e.text(), "gRPC status: code: 'The operation completed successfully'");
}

TEST(ErrorStatus, MessageIsEscapedAndSourceFollows) {
  Error e = Error::From(Status{13, "say \"hi\"\n\\ \x01", "Io(Custom)"});
  EXPECT_EQ(e.text(),
            "gRPC status: code: 'Internal error', message: \"say \\\"hi\\\"\\n\\\\ \\u{1}\", "
            "source: Io(Custom)");
}

TEST(ErrorStatus, AllSeventeenDescriptions) {
  // Repeats kCodeDescriptions row by row, so a change to either table fails this test until both
  // agree.
  const char* expected[] = {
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
  // Goes through every code inside the table, 0 to 16, through the full text of From.
  for (int code = 0; code < 17; ++code) {
    EXPECT_EQ(Error::From(Status{code, "", ""}).text(),
              std::string("gRPC status: code: '") + expected[code] + "'");
  }
}

}  // namespace
}  // namespace kestrix
