// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the decode layer that reads server bytes, driven as a historical
// call drives it: the chunks of one response go through a ChunkParser (rows in slices while a
// chunk decodes, rows waiting for the first headers, headers after rows), for one record type, at
// the trace level or below it. Each chunk also goes through decode_data_table, whole, as the list
// calls take it. Besides crashes and sanitizer reports, every value is judged against a reading
// independent of the code that made it:
//   - each chunk's plain bytes against what the target compressed, or zstd's own decoder for a
//     stream message (testing/decode_oracle.h, PlainBytesDisagreement);
//   - which chunks are valid, and the table decode_data_table gives, against the generated protobuf
//     parser reading the same bytes (decode_oracle.h);
//   - every field of every record, and the events of the parse, against the protocol's
//     rules applied to the table that the generated parser merges from the valid chunks
//     (testing/record_oracle.h): each field from its column by name and by the cell rule of its
//     type. The chunk parser's records and events are also those of one parse of that table, and
//     every other record type's parser and the list calls' text columns are judged on it too.
//
// The input: one byte of settings (its low four bits pick the record type, in the order of
// types/tick.h, cyclically; bit 4 sets the trace level), one byte that sets the rows of a slice
// (1 to 256, so that a few rows fill slices too), then the chunks, separated by kChunkMark, each as
// one byte of form and its bytes. The form's low three bits say what the target makes of the bytes
// (Form below); its high five bits drop some of the record type's headers where the form adds
// them, so that the parsers find their columns, or miss some. A mark, unlike a length, is found by
// the fuzzer in the target's comparisons, so that it learns soon to send several chunks.
//
// FuzzOne (decode_fuzz.h) also tells what the input reached, for the test that the seed corpus
// reaches every record type and the list calls' entry.

#include "fuzz/decode_fuzz.h"

#include <zstd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "decode/cells.h"
#include "decode/chunk_parser.h"
#include "decode/data_table.h"
#include "decode/parsers.h"
#include "decode/response.h"
#include "decode/table_decoder.h"
#include "decode/zstd_state.h"
#include "testing/decode_oracle.h"
#include "testing/decode_test_peers.h"
#include "testing/log_capture.h"
#include "testing/record_oracle.h"
#include "types/tick.h"

namespace kestrix::decode {
namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "decode fuzz: check failed: %s\n", what);
  std::abort();
}

// What the library made agrees with its independent reading (testing/decode_oracle.h,
// testing/record_oracle.h).
void CheckAgreement(const std::optional<std::string>& differs, const char* what) {
  if (!differs) return;
  std::fprintf(stderr, "decode fuzz: %s disagrees with its independent reading: %s\n", what,
               differs->c_str());
  std::abort();
}

// Every parser, and the text columns of the list calls, on the merged table, each judged by the
// protocol's reading of the answer (testing/record_oracle.h).
void ParseEverything(const DataTable& table, const testing::record_oracle::Answer& answer) {
#define KX_PARSE_(Record, name, plural)                                                      \
  CheckAgreement(testing::record_oracle::RecordsDisagreement(answer, parse_##plural(table)), \
                 #plural);
  KX_RECORD_TYPES(KX_PARSE_)
#undef KX_PARSE_
  for (std::string_view name : {"symbol", "root", "date", "expiration", "strike"}) {
    CheckAgreement(answer.TextColumnDisagreement(name, extract_text_column(table, name)),
                   "extract_text_column");
  }
}

// Records are equal field by field; a double by its bits, so that NaNs compare too.
template <typename Record>
bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
  const auto same = [](const auto& x, const auto& y) {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
    } else {
      return x == y;
    }
  };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool equal =
        std::apply([&](auto... field) { return (same(a[i].*field, b[i].*field) && ...); },
                   types::Fields<Record>::kAll);
    if (!equal) return false;
  }
  return true;
}

std::vector<std::string> Events(const std::vector<kestrix::testing::CapturedEvent>& events) {
  std::vector<std::string> lines;
  for (const kestrix::testing::CapturedEvent& e : events) {
    std::string line = e.message;
    for (const std::string& name : e.field_order) line += " " + name + "=" + e.fields.at(name);
    lines.push_back(std::move(line));
  }
  return lines;
}

// One zstd frame of `plain`; without the content size in its header, the chunk's original_size
// sizes the destination instead.
std::string Zstd(std::string_view plain, bool content_size) {
  const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(),
                                                                   ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  frame.resize(
      ZSTD_compress2(context.get(), frame.data(), frame.size(), plain.data(), plain.size()));
  return frame;
}

// How many record types the settings byte picks from.
#define KX_ONE_(...) +1
constexpr size_t kRecordTypes = 0 KX_RECORD_TYPES(KX_ONE_);
#undef KX_ONE_

// The separator of the chunks in the input.
constexpr std::string_view kChunkMark = "#chunk#";

// What the target makes of a chunk's bytes: the low three bits of its form byte.
enum class Form : uint8_t {
  kMessage,           // a stream message, decoded; left out when it does not decode
  kPlain,             // plain table bytes
  kZstd,              // table bytes that the target compresses
  kHeadersFirst,      // plain, after the record type's headers
  kHeadersAfter,      // plain, before the record type's headers: rows parsed again
  kZstdHeadersFirst,  // compressed, after the record type's headers
  kZstdHeadersAfter,  // compressed, before the record type's headers
  kZstdSized,         // the next four bytes (big-endian) are original_size, the rest compressed
                      // without a content size: the destination as the chunk states it
};

// The record type's headers, as table bytes, less those whose field index i has bit i % 5 of
// `dropped` set.
template <typename Record>
std::string Headers(unsigned dropped) {
  std::string bytes;
  const auto& names = types::Fields<Record>::kNames;
  for (size_t i = 0; i < names.size(); ++i) {
    if ((dropped >> (i % 5) & 1) != 0) continue;
    const std::string_view name = names[i];
    bytes += '\x0A';  // headers: field 1, length-delimited; every name is shorter than 128
    bytes += static_cast<char>(name.size());
    bytes += name;
  }
  return bytes;
}

// A chunk of the answer, and the plain table bytes that the target compressed into it, if it did.
struct Chunk {
  ResponseData data;
  std::optional<std::string> compressed_from;
};

// The chunks of the input, after its settings bytes; stream messages that do not decode are left
// out, as the call would end there.
template <typename Record>
std::vector<Chunk> Chunks(std::string_view input) {
  std::vector<Chunk> chunks;
  while (!input.empty()) {
    // memmem, which libFuzzer watches, rather than an inlined search.
    const void* mark = memmem(input.data(), input.size(), kChunkMark.data(), kChunkMark.size());
    const size_t end = mark == nullptr
                           ? input.size()
                           : static_cast<size_t>(static_cast<const char*>(mark) - input.data());
    const std::string_view piece = input.substr(0, end);
    input.remove_prefix(mark == nullptr ? input.size() : end + kChunkMark.size());
    if (piece.empty()) continue;
    const auto form_byte = static_cast<uint8_t>(piece[0]);
    const auto form = static_cast<Form>(form_byte & 7);
    std::string_view bytes = piece.substr(1);
    if (form == Form::kMessage) {
      Result<ResponseData> chunk = decode_response_data(bytes);
      CheckAgreement(testing::decode_oracle::ResponseDisagreement(bytes, chunk), "response");
      if (chunk.ok()) chunks.push_back({std::move(*chunk), std::nullopt});
      continue;
    }
    Chunk& made = chunks.emplace_back();
    ResponseData& chunk = made.data;
    chunk.original_size = static_cast<int32_t>(bytes.size());
    if (form == Form::kZstdSized) {
      uint32_t size = 0;
      for (size_t i = 0; i < 4 && !bytes.empty(); ++i, bytes.remove_prefix(1)) {
        size = size << 8 | static_cast<uint8_t>(bytes[0]);
      }
      chunk.original_size = static_cast<int32_t>(size);
    }
    std::string plain(bytes);
    const std::string headers = Headers<Record>(form_byte >> 3);
    if (form == Form::kHeadersFirst || form == Form::kZstdHeadersFirst) plain = headers + plain;
    if (form == Form::kHeadersAfter || form == Form::kZstdHeadersAfter) plain += headers;
    if (form == Form::kPlain || form == Form::kHeadersFirst || form == Form::kHeadersAfter) {
      chunk.compressed_data = std::move(plain);
    } else {
      chunk.compressed_data = Zstd(plain, form != Form::kZstdSized);
      chunk.compression_description = CompressionDescription{kCompressionZstd, 1};
      made.compressed_from = std::move(plain);
    }
  }
  return chunks;
}

// One response through a ChunkParser for `Record`, as a historical call drives it, and each chunk
// through decode_data_table, as the list calls take it. Judged:
//   - each chunk's plain bytes against zstd's own reading and what the target compressed
//     (decode_oracle::PlainBytesDisagreement);
//   - each chunk's verdict, and decode_data_table's table, against the generated parser's reading
//     of those bytes;
//   - the records and events against the protocol's reading of the table that the generated
//     parser merges from the valid chunks (record_oracle): the headers of the first chunk that
//     has any, the rows of every chunk in order; and against `parse_whole` run over that table,
//     which is one parse of the whole answer.
template <typename Record>
void FuzzResponse(std::string_view input, size_t slice_rows, log::Level level,
                  std::vector<Record> (*parse_whole)(const DataTable&), Reach& reach) {
  const std::vector<Chunk> chunks = Chunks<Record>(input);
  std::vector<Record> got;
  std::vector<kestrix::testing::CapturedEvent> got_events;
  DataTable merged;
  testing::record_oracle::Answer answer;
  {
    const kestrix::testing::LogCapture log(level);
    ChunkParser<Record> parser;
    ChunkParserTestPeer::set_slice_rows(parser, slice_rows);
    for (const auto& [chunk, compressed_from] : chunks) {
      // The plain bytes are copied out of the thread's buffer, which the calls below decompress
      // into again.
      Result<std::string_view> plain_view = plain_table_bytes(chunk);
      CheckAgreement(
          testing::decode_oracle::PlainBytesDisagreement(chunk, compressed_from, plain_view),
          "the chunk's plain bytes");
      const std::optional<std::string> plain =
          plain_view.ok() ? std::optional<std::string>(*plain_view) : std::nullopt;
      // The list calls' entry: the chunk's whole table.
      Result<DataTable> whole = decode_data_table(chunk);
      if (whole.ok()) {
        ++reach.tables;
        if (chunk.compression_description && chunk.compression_description->algo != 0) {
          ++reach.zstd_tables;
        }
      }
      const size_t before = got.size();
      const Result<void> added = parser.Add(chunk, &got);
      if (!plain) {
        Check(!added.ok() && added.error().text() == plain_view.error().text(),
              "a chunk that does not decompress fails with the decompression's error");
        Check(!whole.ok() && whole.error().text() == plain_view.error().text(),
              "decode_data_table fails with the decompression's error");
        continue;
      }
      if (!added.ok()) Check(got.size() == before, "a chunk that fails appends nothing");

      std::optional<DataTable> table;
      CheckAgreement(testing::decode_oracle::VerdictDisagreement(*plain, added, &table),
                     "chunk parser");
      CheckAgreement(testing::decode_oracle::TableDisagreement(*plain, whole), "decode_data_table");
      Check(
          whole.ok() == added.ok() && (whole.ok() || whole.error().text() == added.error().text()),
          "decode_data_table fails as the chunk parser does");
      if (!added.ok()) continue;
      if (table) {
        Check(answer.Add(*plain), "the generated parser reads the bytes again");
      } else {
        // Bytes that we read and the generated parser refuses by design (a padded varint): the
        // cells are those of our whole decode.
        table = *whole;
        answer.Add(*table);
      }
      if (merged.headers.empty()) merged.headers = std::move(table->headers);
      for (DataValueList& row : table->data_table) merged.data_table.push_back(std::move(row));
    }
    parser.Finish(&got);
    got_events = log.events();
  }
  CheckAgreement(testing::record_oracle::RecordsDisagreement(answer, got), "the chunk parser");
  CheckAgreement(testing::record_oracle::EventsDisagreement<Record>(answer, level, got_events),
                 "the chunk parser's events");
  std::vector<Record> want;
  {
    const kestrix::testing::LogCapture log(level);
    want = parse_whole(merged);
    Check(Events(got_events) == Events(log.events()),
          "the chunk parser's events are those of one parse");
  }
  Check(SameRecords(got, want), "the chunk parser's records are those of one parse");
  reach.records[typeid(Record)] += got.size();
  ParseEverything(merged, answer);
}

}  // namespace

void FuzzOne(std::string_view input, Reach& reach) {
  if (input.size() < 2) return;
  const auto settings = static_cast<uint8_t>(input[0]);
  const size_t slice_rows = 1 + static_cast<size_t>(static_cast<uint8_t>(input[1]));
  input.remove_prefix(2);
  const log::Level level = (settings & 0x10) != 0 ? log::Level::kTrace : log::Level::kDebug;
  const size_t type = (settings & 0x0F) % kRecordTypes;
  size_t place = 0;
#define KX_FUZZ_(Record, name, plural) \
  if (place++ == type) FuzzResponse(input, slice_rows, level, parse_##plural, reach);
  KX_RECORD_TYPES(KX_FUZZ_)
#undef KX_FUZZ_
  // A destination the input sized beyond what a thread keeps is not held for the next input.
  ZstdState::ReleaseLargeBuffer();
}

}  // namespace kestrix::decode

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::decode::Reach reach;
  kestrix::decode::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size), reach);
  return 0;
}
