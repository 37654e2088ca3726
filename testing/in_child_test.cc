// Copyright (c) Kestrix developers.
//
// A child that dies shows how: its status and what it wrote to the standard error it shares with
// the parent, which here goes to a file for the test to read.

#include "testing/in_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace kestrix::testing {
namespace {

// What `body` and the children it makes write to the standard error, and what it gave.
struct Written {
  int result;
  std::string text;
};

Written WhatIsWritten(const std::function<int()>& body) {
  char path[] = "/tmp/in_child_test_XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return {-2, "no temporary file"};
  unlink(path);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  const int result = body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text(static_cast<size_t>(lseek(file, 0, SEEK_END)), '\0');
  if (pread(file, text.data(), text.size(), 0) < 0) text = "(unreadable)";
  close(file);
  return {result, text};
}

// The child's last words, then its end.
int Dies(int signal_number) {
  static constexpr char kWords[] = "the child's last words\n";
  (void)!write(STDERR_FILENO, kWords, sizeof kWords - 1);
  if (signal_number == SIGABRT) abort();
  kill(getpid(), signal_number);
  return 0;
}

TEST(InChildTest, AChildKilledByASignalShowsTheSignalAfterWhatItWrote) {
  struct Case {
    const char* name;
    int signal_number;
    bool guarded;
  };
  for (const Case& c : {Case{"abort", SIGABRT, false}, Case{"abort, guarded", SIGABRT, true},
                        Case{"SIGKILL", SIGKILL, false}, Case{"SIGKILL, guarded", SIGKILL, true}}) {
    SCOPED_TRACE(c.name);
    const Written written = WhatIsWritten([&] {
      const auto child = [&] { return Dies(c.signal_number); };
      return c.guarded ? InChildWithin(child, std::chrono::seconds(30)) : InChild(child);
    });
    EXPECT_EQ(written.result, -1);
    const size_t words = written.text.find("the child's last words");
    const size_t status = written.text.find("killed by signal " + std::to_string(c.signal_number) +
                                            " (" + strsignal(c.signal_number) + ")");
    EXPECT_NE(words, std::string::npos) << written.text;
    EXPECT_NE(status, std::string::npos) << written.text;
    EXPECT_LT(words, status) << written.text;
  }
}

TEST(InChildTest, AChildThatHangsPastItsGuardIsKilledAndSaidSo) {
  const Written written =
      WhatIsWritten([] { return InChildWithin([] { return pause(); }, std::chrono::seconds(0)); });
  EXPECT_EQ(written.result, -1);
  EXPECT_NE(written.text.find("did not end within its guard: killed"), std::string::npos)
      << written.text;
}

TEST(InChildTest, AChildThatExitsGivesItsStatusAndWritesNothingMore) {
  const Written written = WhatIsWritten([] {
    return InChild([] { return Verdict({true, false}); });
  });
  EXPECT_EQ(written.result, 2);
  EXPECT_EQ(written.text, "");
}

}  // namespace
}  // namespace kestrix::testing
