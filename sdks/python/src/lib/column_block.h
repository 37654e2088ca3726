// Copyright (c) Kestrix developers.
//
// ColumnBlock holds a fixed number of columns of one value type while rows are added, each column
// in memory mapped from the system. A column grows by remapping, which never copies its values;
// once complete, the columns are moved, again by remapping, side by side into one block that a
// numpy array can view as is. So every value is written once, however long the answer, and the
// memory goes back to the system the moment the block is released.
//
//   ColumnBlock<int64_t> ints(3);
//   const size_t row = ints.AddRow();
//   ints.column(0)[row] = ...; ints.column(1)[row] = ...; ints.column(2)[row] = ...;
//   FilledBlock block = std::move(ints).Finish();   // column c at block.column_bytes * c
//
// Pure C++: it runs without the interpreter lock.

#ifndef KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BLOCK_H_
#define KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BLOCK_H_

#include <cstddef>
#include <vector>

namespace kestrix::python {

// The system's page size, which mappings are counted in.
size_t PageSize();

// Memory mapped from the system, zeroed and unmapped on destruction. Its pages take no memory
// until first written. Throws std::bad_alloc when the system refuses.
class Mapping {
 public:
  Mapping() = default;
  explicit Mapping(size_t bytes);
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  ~Mapping();

  char* data() const { return data_; }
  size_t size() const { return size_; }

  // Makes the mapping `bytes` long (a multiple of the page size), moving it if it must; the values
  // kept are not copied.
  void Resize(size_t bytes);

  // Moves the first `bytes` (a multiple of the page size) of this mapping to `region` at
  // `offset`, replacing what was there, and leaves this mapping empty.
  void MoveInto(const Mapping& region, size_t offset, size_t bytes);

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Columns side by side in one mapping: column c starts column_bytes * c into it, and holds `rows`
// values. column_bytes is the page-rounded size of a column (at least rows values).
struct FilledBlock {
  Mapping memory;
  size_t columns = 0;
  size_t rows = 0;
  size_t column_bytes = 0;
};

template <typename T>
class ColumnBlock {
 public:
  explicit ColumnBlock(size_t columns) : columns_(columns) {}

  ColumnBlock(ColumnBlock&&) noexcept = default;
  ColumnBlock& operator=(ColumnBlock&&) noexcept = default;

  size_t columns() const { return columns_; }
  size_t rows() const { return rows_; }

  // Adds a row and returns its index; every column's value in it must then be written.
  size_t AddRow() {
    if (rows_ == capacity_ && columns_ != 0) Grow();
    return rows_++;
  }

  T* column(size_t c) const { return values_[c]; }

  // The columns as one block.
  FilledBlock Finish() && {
    FilledBlock block;
    block.columns = columns_;
    block.rows = rows_;
    block.column_bytes = PageRounded(rows_ * sizeof(T));
    if (columns_ == 0 || rows_ == 0) return block;
    block.memory = Mapping(columns_ * block.column_bytes);
    for (size_t c = 0; c < columns_; ++c) {
      memory_[c].MoveInto(block.memory, c * block.column_bytes, block.column_bytes);
    }
    return block;
  }

 private:
  static size_t PageRounded(size_t bytes) {
    const size_t page = PageSize();
    return (bytes + page - 1) / page * page;
  }

  // A column's first mapping is one page.
  void Grow() {
    capacity_ = capacity_ == 0 ? PageSize() / sizeof(T) : capacity_ * 2;
    memory_.resize(columns_);
    values_.resize(columns_);
    for (size_t c = 0; c < columns_; ++c) {
      if (memory_[c].size() == 0) {
        memory_[c] = Mapping(capacity_ * sizeof(T));
      } else {
        memory_[c].Resize(capacity_ * sizeof(T));
      }
      values_[c] = reinterpret_cast<T*>(memory_[c].data());
    }
  }

  size_t columns_;
  size_t rows_ = 0;
  size_t capacity_ = 0;
  std::vector<Mapping> memory_;
  std::vector<T*> values_;
};

}  // namespace kestrix::python

#endif  // KESTRIX_SDKS_PYTHON_SRC_LIB_COLUMN_BLOCK_H_
