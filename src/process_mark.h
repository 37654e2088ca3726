// Copyright (c) Kestrix developers.
//
// Which process made an object, told without a system call. A child made by fork shares its
// parent's sockets, descriptors and TLS state without the threads that run them, so an object
// that holds them is used, and destroyed, only in the process that made it. A fork handler changes
// a process-wide value in every child, once the fork is done: a mark taken in one process compares
// equal only there, never in a child, nor in a child's child.

#ifndef KESTRIX_PROCESS_MARK_H_
#define KESTRIX_PROCESS_MARK_H_

#include <atomic>
#include <cstdint>

namespace kestrix {

class ProcessMark {
 public:
  // Marks the calling process. The first mark of the process registers the fork handler before it
  // reads the value, so that no mark can miss a fork.
  ProcessMark();

  // Whether the calling process made this mark: one load and one comparison.
  bool here() const { return value_ == generation_.load(std::memory_order_relaxed); }

 private:
  static void in_child();

  // How many forks lie between this process and the first one of its line. Only the fork handler
  // writes it, in the child, while the forking thread is the child's only one.
  static std::atomic<uint64_t> generation_;

  uint64_t value_;
};

}  // namespace kestrix

#endif  // KESTRIX_PROCESS_MARK_H_
