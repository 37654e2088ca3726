// Copyright (c) Kestrix developers.

#include "testing/kora_chunks.h"

#include <zstd.h>

#include <stdexcept>
#include <utility>

#include "config.h"
#include "testing/wire_bytes.h"

namespace kestrix::testing {

namespace {

// Appends a length-delimited field.
void PutBytes(std::string& out, int field, std::string_view bytes) {
  // Writes the key, a varint length and the bytes. Field 1 (headers) and field 2 (rows) are what
  // make the concatenated entries in plain_ parse as a DataTable.
  out += decode::testing::Wire().LenField(field, bytes).str();
}

// The buffer is sized by ZSTD_compressBound, so one call has room for any input. A zstd error
// becomes a runtime_error carrying zstd's error name; otherwise the buffer is trimmed to the
// frame's length.
std::string Compress(std::string_view plain, int level) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace

endpoints::DataValue TextCell(std::string_view text) {
  endpoints::DataValue v;
  v.set_text(std::string(text));
  return v;
}

endpoints::DataValue NumberCell(int64_t number) {
  endpoints::DataValue v;
  v.set_number(number);
  return v;
}

endpoints::DataValue PriceCell(int32_t value, int32_t type) {
  endpoints::DataValue v;
  v.mutable_price()->set_value(value);
  v.mutable_price()->set_type(type);
  return v;
}

endpoints::DataValue TimestampCell(uint64_t epoch_ms, endpoints::Timezone zone) {
  endpoints::DataValue v;
  v.mutable_timestamp()->set_epoch_ms(epoch_ms);
  v.mutable_timestamp()->set_zone(zone);
  return v;
}

endpoints::DataValue NullCell() {
  endpoints::DataValue v;
  v.set_null_value(endpoints::NULL_VALUE);
  return v;
}

// Headers keep their order, and each Row is copied cell by cell into a new DataValueList, so rows
// keep their order too.
endpoints::DataTable MakeTable(const std::vector<std::string>& headers,
                               const std::vector<Row>& rows) {
  endpoints::DataTable table;
  for (const std::string& h : headers) table.add_headers(h);
  for (const Row& row : rows) {
    endpoints::DataValueList* list = table.add_data_table();
    for (const endpoints::DataValue& cell : row) *list->add_values() = cell;
  }
  return table;
}

std::string TableBytes(const endpoints::DataTable& table) { return table.SerializeAsString(); }

// Without compression, original_size is simply the byte count of what is carried.
std::string PlainChunk(std::string_view table_bytes) {
  endpoints::ResponseData chunk;
  chunk.set_compressed_data(std::string(table_bytes));
  chunk.set_original_size(static_cast<int32_t>(table_bytes.size()));
  return chunk.SerializeAsString();
}

std::string PlainChunk(const endpoints::DataTable& table) { return PlainChunk(TableBytes(table)); }

// original_size is the uncompressed count, and the level is recorded beside the algorithm.
std::string ZstdChunk(std::string_view table_bytes, int level) {
  endpoints::ResponseData chunk;
  chunk.set_compressed_data(Compress(table_bytes, level));
  chunk.mutable_compression_description()->set_algo(endpoints::Zstd);
  chunk.mutable_compression_description()->set_level(level);
  chunk.set_original_size(static_cast<int32_t>(table_bytes.size()));
  return chunk.SerializeAsString();
}

std::string ZstdChunk(const endpoints::DataTable& table, int level) {
  return ZstdChunk(TableBytes(table), level);
}

size_t LargestPlainChunkBytes() {
  // ResponseData adds field keys and two varints of the table bytes' count (compressed_data's
  // length, original_size): at the limit they take the most room they can.
  static const size_t largest = [] {
    const size_t limit = DirectConfig::production().kora_max_message_size;
    // The overhead is measured on a chunk of exactly `limit` bytes. Its varints are as long as any
    // smaller count needs, so the result fits. For example, if that chunk serializes to limit +
    // 10, the largest is limit - 10.
    return limit - (PlainChunk(std::string(limit, '\0')).size() - limit);
  }();
  return largest;
}

TableChunker::TableChunker(const std::vector<std::string>& headers, const ChunkOptions& options)
    : options_(options) {
  for (const std::string& h : headers) PutBytes(headers_, 1, h);
  // The headers are serialized once, and the first chunk always starts with them.
  plain_ = headers_;
}

void TableChunker::Add(const endpoints::DataValueList& row) {
  row_bytes_.clear();
  row.AppendToString(&row_bytes_);
  entry_.clear();
  PutBytes(entry_, 2, row_bytes_);
  // A chunk never passes the size unless one row alone does.
  if (rows_in_chunk_ > 0 && plain_.size() + entry_.size() > options_.plain_bytes) Flush();
  plain_ += entry_;
  ++rows_in_chunk_;
}

std::vector<std::string> TableChunker::Finish() && {
  // Add never leaves a chunk without rows, so this flushes the last partial chunk. With no rows at
  // all, it flushes the headers alone as the one message. Being rvalue-qualified, it moves
  // messages_ out.
  if (messages_.empty() || rows_in_chunk_ > 0) Flush();
  return std::move(messages_);
}

void TableChunker::Flush() {
  messages_.push_back(options_.zstd ? ZstdChunk(plain_, options_.zstd_level) : PlainChunk(plain_));
  plain_.clear();
  rows_in_chunk_ = 0;
  // Without headers_in_every_chunk, each later chunk starts empty and carries rows only.
  if (options_.headers_in_every_chunk) plain_ = headers_;
}

std::vector<std::string> ChunkTable(const endpoints::DataTable& table,
                                    const ChunkOptions& options) {
  TableChunker chunker({table.headers().begin(), table.headers().end()}, options);
  for (const endpoints::DataValueList& row : table.data_table()) chunker.Add(row);
  return std::move(chunker).Finish();
}

}  // namespace kestrix::testing
