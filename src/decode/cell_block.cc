// Copyright (c) Kestrix developers.

#include "decode/cell_block.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

namespace kestrix::decode {

namespace {

// A part: the block it belongs to (nullptr for a part of its own on the heap), then the cells.
constexpr size_t kPartHeader = sizeof(void*);
static_assert(kPartHeader % alignof(DataValue) == 0);

size_t PartBytes(size_t cells) { return kPartHeader + cells * sizeof(DataValue); }

// Blocks start small, for the many tables of a few rows, and double up to 64 KiB: below the size
// from which the C library maps memory afresh from the system for each allocation, which would
// cost every block its page faults.
constexpr size_t kFirstBlockBytes = 4 << 10;
constexpr size_t kMaxBlockBytes = 64 << 10;
// A row of more cells takes them from the heap.
constexpr size_t kMaxBlockRowCells = kMaxBlockBytes / 4 / sizeof(DataValue);

thread_local CellBlocks* t_active = nullptr;

}  // namespace

class CellBlock {
 public:
  static CellBlock* Open(size_t bytes) {
    void* memory = ::operator new(sizeof(CellBlock) + bytes);
    return new (memory) CellBlock(bytes);
  }

  CellBlock(const CellBlock&) = delete;
  CellBlock& operator=(const CellBlock&) = delete;

  // A part of `bytes` bytes, or nullptr when it does not fit. Only for the decoder's thread,
  // while the block is open.
  char* Take(size_t bytes) {
    if (bytes > static_cast<size_t>(end_ - next_)) return nullptr;
    char* part = next_;
    next_ += bytes;
    ++taken_;
    return part;
  }

  // A part comes back, on any thread.
  void Release() noexcept {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
  }

  // The decoder takes nothing more from the block.
  void Close() noexcept {
    const int64_t unused_hold = kHold - taken_;
    if (live_.fetch_sub(unused_hold, std::memory_order_acq_rel) == unused_hold) Free();
  }

 private:
  // Far above any count of parts a block can hand out.
  static constexpr int64_t kHold = int64_t{1} << 62;

  explicit CellBlock(size_t bytes) : next_(storage()), end_(storage() + bytes) {}
  ~CellBlock() = default;

  char* storage() { return reinterpret_cast<char*>(this) + sizeof(CellBlock); }

  void Free() noexcept {
    const size_t bytes = sizeof(CellBlock) + static_cast<size_t>(end_ - storage());
    this->~CellBlock();
    ::operator delete(static_cast<void*>(this), bytes);
  }

  std::atomic<int64_t> live_{kHold};  // kHold - released while open; taken - released after
  int64_t taken_ = 0;
  char* next_;
  char* const end_;
};

static_assert(sizeof(CellBlock) % alignof(DataValue) == 0);

CellBlocks::CellBlocks() : previous_(t_active) { t_active = this; }

CellBlocks::~CellBlocks() {
  if (current_ != nullptr) current_->Close();
  t_active = previous_;
}

DataValue* CellBlocks::TakeOnThisThread(size_t n) {
  CellBlocks* const active = t_active;
  return active != nullptr && n <= kMaxBlockRowCells ? active->Take(n) : nullptr;
}

DataValue* CellBlocks::Take(size_t n) {
  const size_t bytes = PartBytes(n);
  char* part = current_ != nullptr ? current_->Take(bytes) : nullptr;
  if (part == nullptr) {
    if (current_ != nullptr) current_->Close();
    next_capacity_ = std::clamp(next_capacity_ * 2, kFirstBlockBytes, kMaxBlockBytes);
    current_ = CellBlock::Open(std::max(next_capacity_, bytes));
    part = current_->Take(bytes);
  }
  *reinterpret_cast<CellBlock**>(part) = current_;
  return reinterpret_cast<DataValue*>(part + kPartHeader);
}

DataValue* CellAllocator::allocate(size_t n) {
  if (DataValue* cells = CellBlocks::TakeOnThisThread(n)) return cells;
  char* part = static_cast<char*>(::operator new(PartBytes(n)));
  *reinterpret_cast<CellBlock**>(part) = nullptr;
  return reinterpret_cast<DataValue*>(part + kPartHeader);
}

void CellAllocator::deallocate(DataValue* cells, size_t n) noexcept {
  char* const part = reinterpret_cast<char*>(cells) - kPartHeader;
  CellBlock* const block = *reinterpret_cast<CellBlock**>(part);
  if (block != nullptr) {
    block->Release();
  } else {
    ::operator delete(static_cast<void*>(part), PartBytes(n));
  }
}

}  // namespace kestrix::decode
