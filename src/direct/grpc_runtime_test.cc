// Copyright (c) Kestrix developers.
//
// Forks with no other thread of the test running. (That a process which has not started gRPC
// forks children that start their own is shown from Python, in a fresh process.)

#include "direct/grpc_runtime.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/in_child.h"

namespace kestrix::direct {
namespace {

using testing::InChild;
using testing::Verdict;

bool Refused() {
  const Result<void> usable = grpc_usable_here();
  if (usable.ok()) return false;
  const std::string text = usable.error().text();
  return text.find("\"spawn\"") != std::string::npos &&
         text.find("\"forkserver\"") != std::string::npos;
}

TEST(GrpcRuntime, AProcessMadeByForkAfterGrpcStartedNeverEntersIt) {
  start_grpc_runtime();
  EXPECT_TRUE(grpc_usable_here().ok());
  EXPECT_EQ(InChild([] {
              const int grandchild = InChild([] { return Verdict({Refused()}); });
              return grandchild != 0 ? 10 + grandchild : Verdict({Refused()});
            }),
            0)
      << "1: the child's check; 11: the grandchild's";
  EXPECT_TRUE(grpc_usable_here().ok());
}

}  // namespace
}  // namespace kestrix::direct
