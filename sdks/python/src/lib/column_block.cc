// Copyright (c) Kestrix developers.

#include "column_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace kestrix::python {

size_t PageSize() {
  // sysconf is asked once; initialization of a function-local static is thread-safe.
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

Mapping::Mapping(size_t bytes) : size_(bytes) {
  // An anonymous private mapping starts zero-filled. Failure is MAP_FAILED, not null.
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(data);
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  // Swapping hands this mapping's old region to `other`, whose destructor unmaps it.
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

Mapping::~Mapping() {
  if (data_ != nullptr) munmap(data_, size_);
}

void Mapping::Resize(size_t bytes) {
  // If mremap fails, data_ and size_ are left unchanged, so the old mapping stays valid after the
  // throw.
  void* data = mremap(data_, size_, bytes, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(data);
  size_ = bytes;
}

void Mapping::MoveInto(const Mapping& region, size_t offset, size_t bytes) {
  // MREMAP_FIXED places the pages at region.data_ + offset and replaces the pages mapped there.
  void* data = mremap(data_, size_, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, region.data_ + offset);
  if (data == MAP_FAILED) throw std::bad_alloc();
  // What was beyond `bytes` is unmapped, the rest now belongs to `region`.
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kestrix::python
