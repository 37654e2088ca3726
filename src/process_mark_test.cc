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

// Every check runs in children, so that this process stays one that has begun no client.
TEST(BeginClient, AProcessThatBeganAClientForksChildrenThatMakeNone) {
  const auto begins = [] { return begin_client().ok() && clients_usable_here().ok(); };
  const auto refused = [] {
    Result<void> usable = clients_usable_here();
    Result<void> begun = begin_client();
    return !usable.ok() && !begun.ok() && begun.error().kind() == Error::Kind::kForked;
  };
  for (int child = 0; child < 2; ++child) {
    EXPECT_EQ(
        InChild([&] {
          // Asking does not mark: a child forked before the first begin makes its own.
          if (!clients_usable_here().ok() || InChild([&] { return Verdict({begins()}); }) != 0) {
            return 3;
          }
          if (!begins() || !begins()) return 1;  // its own, and again
          const int grandchild = InChild([&] {
            const int great = InChild([&] { return Verdict({refused()}); });
            return great != 0 ? 10 + great : Verdict({refused(), refused()});
          });
          return grandchild != 0 ? 10 + grandchild : Verdict({begins()});
        }),
        0)
        << "child " << child << ": 1 and 3 the child's checks; 11 to 12 the grandchild's; 21 "
        << "the great-grandchild's";
  }
}

}  // namespace
}  // namespace kestrix
