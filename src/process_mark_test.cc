// Copyright (c) Kestrix developers.
//
// Forks with no other thread running, as the fork handler expects of a child.

#include "process_mark.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace kestrix {
namespace {

// A child's verdict for its exit status: 0 when every check holds, else the number of the first
// that fails (from 1), so that the parent's message names it.
int Verdict(std::initializer_list<bool> checks) {
  int number = 1;
  for (bool check : checks) {
    if (!check) return number;
    ++number;
  }
  return 0;
}

// Runs `child` in a child made by fork and gives its verdict; -1 when the child did not exit.
template <typename Child>
int InChild(const Child& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ProcessMark, AForkChangesTheValueInTheChildAlone) {
  const ProcessMark parents;
  ASSERT_TRUE(parents.here());
  for (int child = 0; child < 2; ++child) {
    EXPECT_EQ(InChild([&] {
                const ProcessMark own;
                return Verdict({!parents.here(), own.here()});
              }),
              0)
        << "child " << child;
    EXPECT_TRUE(parents.here()) << "after child " << child;
  }
  EXPECT_TRUE(ProcessMark().here());
}

// A value that every child sets to one fixed value would pass a child's marks as its own in
// its children.
TEST(ProcessMark, EveryGenerationKnowsOnlyItsOwnMarks) {
  const ProcessMark parents;
  EXPECT_EQ(InChild([&] {
              const ProcessMark childs;
              const int grandchild = InChild([&] {
                const ProcessMark own;
                return Verdict({!parents.here(), !childs.here(), own.here()});
              });
              return grandchild != 0 ? 10 + grandchild : Verdict({childs.here(), !parents.here()});
            }),
            0)
      << "1 to 2: the child's checks; 11 to 13: the grandchild's";
  EXPECT_TRUE(parents.here());
}

}  // namespace
}  // namespace kestrix
