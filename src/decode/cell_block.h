// Copyright (c) Kestrix developers.
//
// Cell blocks: the storage of the rows that the table decoder builds. A block is one heap
// allocation holding the cells of many neighbouring rows, handed out front to back while the
// decoder fills a table. Each row's part starts with a pointer to its block, so a row gives its
// part back when it is destroyed or reallocated, on whatever thread holds it then, and the block
// frees itself once the decoder has closed it and every part has come back. A table of a million
// rows so makes a few thousand heap allocations instead of a million, and rows still move freely
// between tables and threads.
//
// Counting the parts still out costs one atomic decrement per row: while a block is open, the
// decoder counts what it hands out in a plain integer, and the atomic count starts at a large
// hold that the decoder trades for the real count when it closes the block.
//
//   CellBlocks blocks;        // on the decoder's stack: this thread's new rows take from blocks
//   row.values.reserve(n);    // n cells from the current block, or a fresh one
//   ...                       // until `blocks` is destroyed, which closes its last block

#ifndef KESTRIX_DECODE_CELL_BLOCK_H_
#define KESTRIX_DECODE_CELL_BLOCK_H_

#include <cstddef>

#include "decode/table.h"

namespace kestrix::decode {

class CellBlock;

class CellBlocks {
 public:
  CellBlocks();
  CellBlocks(const CellBlocks&) = delete;
  CellBlocks& operator=(const CellBlocks&) = delete;
  ~CellBlocks();

  // For CellAllocator: storage for `n` cells from the calling thread's blocks, or nullptr when
  // none are in use on the thread or the row is too large for them.
  static DataValue* TakeOnThisThread(size_t n);

 private:
  DataValue* Take(size_t n);

  CellBlock* current_ = nullptr;
  size_t next_capacity_ = 0;    // bytes
  CellBlocks* const previous_;  // the thread's blocks before these, restored after
};

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_CELL_BLOCK_H_
