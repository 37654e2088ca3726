// Copyright (c) Kestrix developers.
//
// Forks with no other thread running, as the fork handler expects of a child.

#include "process_mark.h"

#include <gtest/gtest.h>

#include "testing/in_child.h"

namespace kestrix {
namespace {

using testing::InChild;
using testing::Verdict;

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
