// Copyright (c) Kestrix developers.
//
// ProcessBound<T>: the one owner of an object that holds threads, descriptors or gRPC objects,
// bound to the process that made it. A child made by fork inherits the object without the threads
// that run it, and shares its sockets and descriptors with the parent: there the object must be
// neither used nor destroyed, since its destruction would join threads that are not there and
// write on, shut down or close what the parent still uses. So in any other process here() is
// false and the owner, when it goes, leaves the object as it is; the child's exit reclaims the
// memory.
//
//   ProcessBound<Impl> impl_;
//   if (!impl_.here()) return Error::Forked();
//   impl_->...

#ifndef KESTRIX_PROCESS_BOUND_H_
#define KESTRIX_PROCESS_BOUND_H_

#include <memory>
#include <utility>

#include "process_mark.h"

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

  // Whether the calling process made the object (also when there is none): one load, one
  // comparison.
  bool here() const { return made_.here(); }

  // The object, whichever the process: callers ask here() first.
  T* get() const { return object_.get(); }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }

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
