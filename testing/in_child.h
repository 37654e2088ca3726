// Copyright (c) Kestrix developers.
//
// A check run in a child made by fork, with its verdict as the child's exit status. Call it where
// no other thread of the test runs, as fork handlers expect of a child.
//
//   EXPECT_EQ(InChild([] { return Verdict({first_check, second_check}); }), 0);
//
// A child that does not exit (a signal killed it, or it hung past its guard) gives -1, and the
// parent says on its standard error how the child ended, right after what the child wrote there
// itself (a sanitizer's report, say), since they share it.

#ifndef KESTRIX_TESTING_IN_CHILD_H_
#define KESTRIX_TESTING_IN_CHILD_H_

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "process_mark.h"

// Defined where AddressSanitizer instruments the build: its leak check runs at every exit, a
// child's too. GCC names it with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIX_ADDRESS_SANITIZER 1
#endif
#endif

namespace kestrix::testing {

// 0 when every check holds, else the number of the first that fails (from 1), so that the
// parent's message names it.
inline int Verdict(std::initializer_list<bool> checks) {
  int number = 1;
  for (bool check : checks) {
    if (!check) return number;
    ++number;
  }
  return 0;
}

// The exit status in a wait status of the child `pid`; -1, said on the standard error, when the
// child ended otherwise.
inline int ExitStatus(pid_t pid, int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "child %d killed by signal %d (%s)\n", static_cast<int>(pid),
                 WTERMSIG(status), strsignal(WTERMSIG(status)));
  } else {
    std::fprintf(stderr, "child %d ended with wait status %#x\n", static_cast<int>(pid), status);
  }
  return -1;
}

// Runs `child` in a child made by fork and gives the status it returned; -1 when the child did
// not exit.
template <typename Child>
int InChild(const Child& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return ExitStatus(pid, status);
}

// The status of the child `pid` once it has exited; -1 when it did not exit by `until` (it is then
// killed) or ended otherwise.
inline int AwaitChild(pid_t pid, std::chrono::steady_clock::time_point until) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitStatus(pid, status);
    if (done < 0 && errno != EINTR) {
      std::fprintf(stderr, "child %d: waitpid failed: %s\n", static_cast<int>(pid),
                   strerror(errno));
      return -1;
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "child %d did not end within its guard: killed\n",
                   static_cast<int>(pid));
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// InChild for a process in which other threads run, such as those of fake servers: the child
// must end within `guard`, or it counts as hung (-1).
template <typename Child>
int InChildWithin(const Child& child, std::chrono::seconds guard) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  if (pid < 0) return -1;
  return AwaitChild(pid, std::chrono::steady_clock::now() + guard);
}

// For a child made by fork that ends by exit() of its own accord (as one does whose last thread
// returns, by the C library's exit(0)): under AddressSanitizer it leaves its parent's objects
// allocated, by design, and the leak check that runs at its exit would report them. Called in the
// parent before the fork, this ends every process made by fork from it at its exit, with the
// status it exits with, before the leak check; false when that could not be arranged. Does nothing
// in other builds.
[[nodiscard]] inline bool EndChildrenBeforeTheLeakCheck() {
#if defined(KESTRIX_ADDRESS_SANITIZER)
  static const bool registered = [] {
    static const ProcessMark parent;
    return on_exit(
               [](int status, void*) {
                 if (!parent.here()) _exit(status);
               },
               nullptr) == 0;
  }();
  return registered;
#else
  return true;
#endif
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_IN_CHILD_H_
