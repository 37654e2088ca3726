// Copyright (c) Kestrix developers.
//
// How the fake KORA server's answers split into messages: never past the bound unless one row
// alone passes it, rows whole and in order, the headers where the options put them; and the
// default bound, whose plain chunks fill the client's message limit and no more.

#include "testing/kora_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "endpoints.pb.h"
#include "testing/wire_bytes.h"

namespace kestrix::testing {
namespace {

TEST(LargestPlainChunkBytesTest, FillsTheClientsMessageLimit) {
  const size_t limit = DirectConfig::production().kora_max_message_size;
  const size_t largest = LargestPlainChunkBytes();
  EXPECT_LE(PlainChunk(std::string(largest, 'x')).size(), limit);
  EXPECT_GT(PlainChunk(std::string(largest + 1, 'x')).size(), limit);
  EXPECT_EQ(ChunkOptions().plain_bytes, largest);
}

// One message as the client reads it, with the bytes each of its rows takes in the table.
struct Chunk {
  std::vector<std::string> headers;
  std::vector<std::string> rows;  // serialized
  size_t table_bytes = 0;
};

std::vector<Chunk> ReadChunks(const std::vector<std::string>& messages) {
  std::vector<Chunk> chunks;
  for (const std::string& message : messages) {
    endpoints::ResponseData response;
    EXPECT_TRUE(response.ParseFromString(message));
    EXPECT_FALSE(response.has_compression_description());
    EXPECT_EQ(static_cast<size_t>(response.original_size()), response.compressed_data().size());
    endpoints::DataTable table;
    EXPECT_TRUE(table.ParseFromString(response.compressed_data()));
    Chunk& chunk = chunks.emplace_back();
    chunk.headers.assign(table.headers().begin(), table.headers().end());
    for (const endpoints::DataValueList& row : table.data_table()) {
      chunk.rows.push_back(row.SerializeAsString());
    }
    chunk.table_bytes = response.compressed_data().size();
  }
  return chunks;
}

// The bytes a row adds to a table: its key, its length and itself.
size_t RowEntryBytes(const std::string& row) {
  return decode::testing::Wire().LenField(2, row).str().size();
}

// Rows of 4 to about 60 bytes, and one of 300, larger than every bound below but the last.
endpoints::DataTable MixedTable() {
  std::vector<Row> rows;
  for (int i = 0; i < 12; ++i) {
    rows.push_back({TextCell(std::string(i == 7 ? 300 : 1 + 13 * i % 50, 'a')), NumberCell(i)});
  }
  return MakeTable({"symbol", "count"}, rows);
}

TEST(ChunkTableTest, FillsEachChunkUpToTheBound) {
  const endpoints::DataTable table = MixedTable();
  std::vector<std::string> all_rows;
  for (const endpoints::DataValueList& row : table.data_table()) {
    all_rows.push_back(row.SerializeAsString());
  }
  const std::vector<std::string> headers = {"symbol", "count"};
  struct Case {
    const char* name;
    size_t plain_bytes;
    bool headers_in_every_chunk;
    size_t chunks;
  };
  for (const Case& c :
       {Case{"a row a chunk", 1, false, 12}, Case{"a few rows a chunk", 100, false, 6},
        Case{"headers in every chunk", 100, true, 6}, Case{"one chunk", 4096, false, 1}}) {
    SCOPED_TRACE(c.name);
    const std::vector<Chunk> chunks = ReadChunks(ChunkTable(
        table, {.plain_bytes = c.plain_bytes, .headers_in_every_chunk = c.headers_in_every_chunk}));
    ASSERT_EQ(chunks.size(), c.chunks);
    std::vector<std::string> rows;
    for (size_t i = 0; i < chunks.size(); ++i) {
      SCOPED_TRACE("chunk " + std::to_string(i));
      const Chunk& chunk = chunks[i];
      EXPECT_EQ(chunk.headers,
                i == 0 || c.headers_in_every_chunk ? headers : std::vector<std::string>{});
      ASSERT_FALSE(chunk.rows.empty());
      if (chunk.rows.size() > 1) {
        EXPECT_LE(chunk.table_bytes, c.plain_bytes);
      }
      // Full: the next chunk's first row would not have fitted.
      if (i + 1 < chunks.size()) {
        EXPECT_GT(chunk.table_bytes + RowEntryBytes(chunks[i + 1].rows.front()), c.plain_bytes);
      }
      rows.insert(rows.end(), chunk.rows.begin(), chunk.rows.end());
    }
    EXPECT_EQ(rows, all_rows);
  }
}

TEST(ChunkTableTest, TableWithoutRowsGivesOneChunkOfHeaders) {
  const std::vector<Chunk> chunks =
      ReadChunks(ChunkTable(MakeTable({"symbol"}, {}), {.plain_bytes = 1}));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].headers, std::vector<std::string>{"symbol"});
  EXPECT_TRUE(chunks[0].rows.empty());
}

}  // namespace
}  // namespace kestrix::testing
