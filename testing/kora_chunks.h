// Copyright (c) Kestrix developers.
//
// Builders for the answers a fake KORA server streams: tables made with the generated endpoints::
// classes, turned into the bytes of ResponseData messages, plain or zstd-compressed, whole or
// split into chunks the way the real server splits a large answer.

#ifndef KESTRIX_TESTING_KORA_CHUNKS_H_
#define KESTRIX_TESTING_KORA_CHUNKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "endpoints.pb.h"

namespace kestrix::testing {

endpoints::DataValue TextCell(std::string_view text);
endpoints::DataValue NumberCell(int64_t number);
endpoints::DataValue PriceCell(int32_t value, int32_t type);
endpoints::DataValue TimestampCell(uint64_t epoch_ms,
                                   endpoints::Timezone zone = endpoints::NewYork);
endpoints::DataValue NullCell();

using Row = std::vector<endpoints::DataValue>;

endpoints::DataTable MakeTable(const std::vector<std::string>& headers,
                               const std::vector<Row>& rows);

// The serialized table: the plain bytes a chunk carries.
std::string TableBytes(const endpoints::DataTable& table);

// One ResponseData message carrying `table_bytes` as they are, without a compression description.
std::string PlainChunk(std::string_view table_bytes);
std::string PlainChunk(const endpoints::DataTable& table);

// One ResponseData message carrying `table_bytes` as one zstd frame, with original_size set.
std::string ZstdChunk(std::string_view table_bytes, int level = 1);
std::string ZstdChunk(const endpoints::DataTable& table, int level = 1);

// The most table bytes that one plain chunk carries within the client's message limit
// (DirectConfig::kora_max_message_size): the limit less what ResponseData adds around them.
size_t LargestPlainChunkBytes();

// How to split a table into a stream.
struct ChunkOptions {
  // The most plain table bytes of one chunk (exceeded only by a single row larger than this).
  size_t plain_bytes = LargestPlainChunkBytes();
  bool zstd = false;
  int zstd_level = 1;
  // The server sends the headers in the first chunk only; set to repeat them in every chunk.
  bool headers_in_every_chunk = false;
};

// Splits a table into the messages of a stream as its rows come, so that a large table is
// serialized once, row by row, and need not be built whole. A table without rows still gives one
// chunk (its headers); the first chunk always carries the headers.
class TableChunker {
 public:
  TableChunker(const std::vector<std::string>& headers, const ChunkOptions& options);

  void Add(const endpoints::DataValueList& row);

  // The messages of the stream, in order.
  std::vector<std::string> Finish() &&;

 private:
  void Flush();

  ChunkOptions options_;
  std::string headers_;  // serialized
  std::string plain_;    // the table bytes of the chunk being filled
  size_t rows_in_chunk_ = 0;
  std::string row_bytes_, entry_;  // kept for their capacity
  std::vector<std::string> messages_;
};

// The messages of a stream carrying `table`, in order, split by a TableChunker.
std::vector<std::string> ChunkTable(const endpoints::DataTable& table, const ChunkOptions& options);

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_KORA_CHUNKS_H_
