// Copyright (c) Kestrix developers.
//
// ProcessBound<T>: the one owner of an object that holds threads, descriptors or gRPC objects,
// bound to the process that made it. A child made by fork inherits the object without the threads
// that run it, and shares its sockets and descriptors with the parent: there the object must be
// neither used nor destroyed, since its use or its destruction would join threads that are not
// there and read from, write on, shut down or close what the parent still uses. So the object is
// reached only through get(), which in any other process gives Error::Forked instead, and the
// owner, when it goes there, leaves the object as it is; the child's exit reclaims the memory.
//
//   ProcessBound<Impl> impl_;
//   Result<Impl*> impl = impl_.get();
//   if (!impl.ok()) return std::move(impl).error();
//   (*impl)->...

#ifndef KESTRIX_PROCESS_BOUND_H_
#define KESTRIX_PROCESS_BOUND_H_

#include <memory>
#include <utility>

#include "error.h"
#include "process_mark.h"
#include "result.h"

namespace kestrix {

template <typename T>
class ProcessBound {
 public:
  ProcessBound() = default;
  explicit ProcessBound(std::unique_ptr<T> object) : object_(std::move(object)) {}
  ProcessBound(ProcessBound&& other) noexcept = default;
  ProcessBound& operator=(ProcessBound&& other) noexcept {
    if (this != &other) {
      Leave();
      object_ = std::move(other.object_);
      made_ = other.made_;
    }
    return *this;
  }
  ProcessBound(const ProcessBound&) = delete;
  ProcessBound& operator=(const ProcessBound&) = delete;
  ~ProcessBound() { Leave(); }

  // The object (null when there is none), or Error::Forked outside the process that made it.
  // One load and one comparison.
  Result<T*> get() const {
    if (!made_.here()) return Error::Forked();
    return object_.get();
  }

  // Whether the calling process made the object, for what decides without using it.
  bool here() const { return made_.here(); }

 private:
  // Outside the process that made it, the object is let go without being destroyed.
  void Leave() {
    if (!made_.here()) (void)object_.release();
  }

  std::unique_ptr<T> object_;
  ProcessMark made_;
};

}  // namespace kestrix

#endif  // KESTRIX_PROCESS_BOUND_H_
