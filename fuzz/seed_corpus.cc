// Copyright (c) Kestrix developers.
//
// The seed corpora of the libFuzzer targets (fuzz/corpus/<target>/) and their dictionaries
// (fuzz/<target>.dict), made from what the fake servers answer: KORA tables for every record type
// split into chunks as the server splits them, VELA sessions of the fake server's login answers and
// ticks, and Gatehouse login bodies. The inputs are laid out as each target reads them
// (decode_fuzz.cc, vela_fuzz.cc, login_fuzz.cc), so that even CI's short runs start with every
// record parsed, slices filled, and every condition of the I/O loop met.
//
//   fuzz_seed_corpus <fuzz dir>          writes <fuzz dir>/corpus/<target>/ and the dictionaries
//   fuzz_seed_corpus --check <fuzz dir>  fails unless they hold exactly those files

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "endpoints.pb.h"
#include "testing/fake_vela.h"
#include "testing/fit_writer.h"
#include "testing/kora_chunks.h"
#include "types/fields.h"
#include "types/tick.h"
#include "vela/contract.h"

namespace kestrix::testing {
namespace {

// File name (relative to fuzz/) to contents.
using Corpus = std::map<std::string, std::string>;

// --- decode_fuzz: settings byte, slice byte, then chunks, each a form byte and its bytes. ---

constexpr std::string_view kChunkMark = "#chunk#";
constexpr char kMessage = 0;       // a stream message
constexpr char kPlain = 1;         // plain table bytes
constexpr char kHeadersFirst = 3;  // the record type's headers, then the bytes
constexpr char kHeadersAfter = 4;  // the bytes, then the record type's headers
constexpr char kZstdSized = 7;     // original_size (4 bytes), then bytes compressed without size
constexpr uint8_t kTrace = 0x10;   // settings: the trace level

std::string DecodeInput(uint8_t settings, uint8_t slice, const std::vector<std::string>& chunks) {
  std::string input = {static_cast<char>(settings), static_cast<char>(slice)};
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) input += kChunkMark;
    input += chunks[i];
  }
  return input;
}

// A cell for row `r` and column `c`: every kind of cell turns up in every column over five rows,
// so that each field's reader meets its own kind and the others; text has characters of one to
// four UTF-8 bytes.
endpoints::DataValue Cell(size_t r, size_t c) {
  switch ((r + c) % 5) {
    case 0: return NumberCell(static_cast<int64_t>(34200000 + 1000 * r + c));
    case 1: return PriceCell(static_cast<int32_t>(15025 + r), 8);
    case 2: return TextCell(r % 2 == 0 ? "SPXW" : "SPXW \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    case 3: return TimestampCell(1704205800000 + r);
    default: return NullCell();
  }
}

template <typename Record>
endpoints::DataTable RecordTable(size_t rows) {
  const auto& names = types::Fields<Record>::kNames;
  std::vector<std::string> headers(names.begin(), names.end());
  std::vector<Row> table_rows;
  for (size_t r = 0; r < rows; ++r) {
    Row& row = table_rows.emplace_back();
    for (size_t c = 0; c < headers.size(); ++c) row.push_back(Cell(r, c));
  }
  return MakeTable(headers, table_rows);
}

std::string Form(char form, std::string_view bytes) { return form + std::string(bytes); }

template <typename Record>
void AddDecodeSeeds(uint8_t type, std::string_view name, Corpus* corpus) {
  const endpoints::DataTable table = RecordTable<Record>(5);
  const std::string prefix = "corpus/decode/" + std::string(name);
  // As the server streams it: headers in the first chunk only, plain and compressed.
  for (const bool zstd : {false, true}) {
    std::vector<std::string> chunks;
    for (std::string& chunk : ChunkTable(table, {.plain_bytes = 200, .zstd = zstd})) {
      chunks.push_back(Form(kMessage, chunk));
    }
    (*corpus)[prefix + (zstd ? "_zstd_chunks" : "_chunks")] = DecodeInput(type, 2, chunks);
  }
  // Rows before their headers, in slices of one row, at the trace level.
  endpoints::DataTable rows_only = table;
  rows_only.clear_headers();
  const std::string rows = TableBytes(rows_only);
  (*corpus)[prefix + "_headers_after"] =
      DecodeInput(type | kTrace, 0, {Form(kHeadersAfter, rows), Form(kHeadersFirst, rows)});
  // A whole slice of the library's size, filled.
  (*corpus)[prefix + "_headers_first"] = DecodeInput(
      type, 255,
      {Form(kHeadersFirst, TableBytes(RecordTable<Record>(0))), Form(kPlain, TableBytes(table))});
}

// One zstd frame of `plain` whose header states `stated` bytes of content, whatever it holds: the
// frame is written without a content size, and its header then gains one of four bytes after the
// window descriptor.
std::string FrameStating(std::string_view plain, uint32_t stated) {
  const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(),
                                                                   ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  frame.resize(
      ZSTD_compress2(context.get(), frame.data(), frame.size(), plain.data(), plain.size()));
  // After the magic number (four bytes): the frame header descriptor, whose top two bits give the
  // content size's length (2: four bytes), then the window descriptor.
  frame[4] = static_cast<char>(frame[4] | 0x80);
  std::string size;
  for (int shift = 0; shift < 32; shift += 8) size += static_cast<char>(stated >> shift);
  return frame.insert(6, size);
}

// Compressed chunks whose destination the chunk sizes: above the first buffer, above what a thread
// keeps between calls, above the limit, and negative; and a stream message whose frame states a
// content size above the limit.
void AddSizedSeeds(Corpus* corpus) {
  const std::string rows = TableBytes(RecordTable<types::TradeTick>(3));
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, uint32_t>>{{"grown", uint32_t{3} << 20},
                                                     {"beyond_kept", uint32_t{20} << 20},
                                                     {"over_limit", uint32_t{300} << 20},
                                                     {"negative", ~0u}}) {
    std::string sized(1, kZstdSized);
    for (int shift = 24; shift >= 0; shift -= 8) sized += static_cast<char>(size >> shift);
    (*corpus)["corpus/decode/zstd_sized_" + name] = DecodeInput(0, 255, {sized + rows});
  }
  endpoints::ResponseData stating;
  stating.set_compressed_data(FrameStating(rows, uint32_t{300} << 20));
  stating.mutable_compression_description()->set_algo(endpoints::Zstd);
  stating.mutable_compression_description()->set_level(1);
  stating.set_original_size(static_cast<int32_t>(rows.size()));
  (*corpus)["corpus/decode/zstd_stated_over_limit"] =
      DecodeInput(0, 255, {Form(kMessage, stating.SerializeAsString())});
}

// Answers that fail, or that the chunk parser reads in its rarer ways, each chunk on its own: at
// the debug level, so that rows are parsed in slices while their chunk decodes.
void AddMalformedSeeds(Corpus* corpus) {
  const endpoints::DataTable table = RecordTable<types::TradeTick>(3);
  endpoints::DataTable rows_only = table;
  rows_only.clear_headers();
  const std::string rows = TableBytes(rows_only);
  // Table bytes that fail, one way each: a known field of another wire type, field number 0, a
  // wire type above 5, a header that is not UTF-8, a length past the end, a key above 2^32 - 1,
  // a varint of eleven bytes, a stray UTF-8 continuation byte, an end of group never opened, and a
  // cell cut short after its rows' neighbours decoded (rows before it parsed, then dropped). First
  // a valid table, and a header whose ASCII follows a character of two bytes.
  std::vector<std::string> chunks = {Form(kPlain, TableBytes(table)), Form(kPlain,
                                                                           "\x0A\x0E\xC3\xA9"
                                                                           "abcdefghijkl")};
  for (const std::string& bad :
       {std::string("\x08\x01"), std::string(1, '\0'), std::string("\x0F"),
        std::string("\x0A\x02\xC3\x28"),
        std::string("\x0A\x05"
                    "ab"),
        std::string("\x80\x80\x80\x80\x10\x01"), std::string(10, '\xFF') + '\x01',
        std::string("\x0A\x01\x80"), std::string("\x0C"), rows + "\x12\x04\x0A\x02\x10"}) {
    chunks.push_back(Form(kPlain, bad));
  }
  (*corpus)["corpus/decode/malformed_tables"] = DecodeInput(0, 0, chunks);
  // Stream messages: an unknown algorithm, a compression description cut short, an unknown field,
  // and zstd bytes that are no frame.
  endpoints::ResponseData unknown_algo;
  unknown_algo.set_compressed_data(TableBytes(table));
  unknown_algo.mutable_compression_description()->set_algo(
      static_cast<endpoints::CompressionAlgo>(2));
  endpoints::ResponseData not_a_frame;
  not_a_frame.set_compressed_data(TableBytes(table));
  not_a_frame.mutable_compression_description()->set_algo(endpoints::Zstd);
  (*corpus)["corpus/decode/malformed_messages"] = DecodeInput(
      0, 0,
      {Form(kMessage, unknown_algo.SerializeAsString()), Form(kMessage, "\x12\x02\x08\x80"),
       Form(kMessage, "\x48\x01\x0A\x00"), Form(kMessage, not_a_frame.SerializeAsString())});
  // Rows before any headers, which wait; then a chunk planned from its first two headers whose
  // other headers come after its rows, so that its rows are read again under the plan of all.
  std::string two_headers;
  for (const std::string_view name : {"ms_of_day", "price"}) {
    two_headers += '\x0A';
    two_headers += static_cast<char>(name.size());
    two_headers += name;
  }
  (*corpus)["corpus/decode/headers_within_chunk"] =
      DecodeInput(0, 0, {Form(kPlain, rows), Form(kHeadersAfter, two_headers + rows)});
}

void AddDecodeCorpus(Corpus* corpus) {
  uint8_t type = 0;
#define KX_SEEDS_(Record, name, ...) AddDecodeSeeds<types::Record>(type++, #name, corpus);
  KX_RECORD_TYPES(KX_SEEDS_)
#undef KX_SEEDS_
  AddSizedSeeds(corpus);
  AddMalformedSeeds(corpus);
}

// --- vela_fuzz: chunking seed, I/O loop byte, then frames. ---

Bytes Frames(const std::vector<RawFrame>& frames) {
  Bytes out;
  for (const RawFrame& f : frames) {
    const Bytes bytes = FrameBytes(f.code, f.payload);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The step of the trade's price type in round `i`, against the bar's 8: one up, two down and one
// up (trades of 9 and 7); twenty up and down (a price no bar can hold); three down and up (a
// price that is 0 in the bar's type).
int64_t PriceTypeStep(int i) {
  switch (i) {
    case 7:
    case 9: return 1;
    case 8: return -2;
    case 12: return 20;
    case 13: return -20;
    case 17: return -3;
    case 18: return 3;
    default: return 0;
  }
}

// Round `i` (from 1) of a session's ticks, as the differences from round i - 1: prices that
// climb above a bar's high and fall below its low, trades of other price types (one step either
// way, then prices no bar can hold), a size that wraps the bar's volume, and every fifth
// round a server bar, the tenth one at the largest count, which the next trade wraps.
std::vector<RawFrame> LaterTicks(int i) {
  constexpr int64_t kPriceSteps[] = {9, -24, 31, -5, -40, 18, 3, -12};
  const int64_t price_type_step = PriceTypeStep(i);
  const int64_t size_step = i == 15 ? 2147483000 : i == 16 ? -2147483000 : i % 3;
  std::vector<RawFrame> frames = {
      {vela_code::kQuote, fit_row({6, 1, i % 2 == 0 ? 2 : -2, 0, kPriceSteps[i % 8], 0, 0, 0,
                                   kPriceSteps[(i + 3) % 8]})},
      {vela_code::kTrade, fit_row({5, 1000, 1, 0, 0, 0, 0, 0, size_step, 0,
                                   kPriceSteps[(i - 1) % 8], 0, 0, 0, 0, price_type_step})},
      {vela_code::kOpenInterest, fit_row({6, 0, 3})}};
  if (i % 5 == 0) {
    // The count of the bar before the tenth is 11 (10, then 1 more at the fifth).
    frames.push_back(
        {vela_code::kOhlcvc, fit_row({5, 60000, 0, 2, -2, 1, 100, i == 10 ? 2147483647 - 11 : 1})});
  }
  return frames;
}

// A session of the fake server: its login answer, two contracts, an answer, contracts of the other
// types and one id given again, frames of every other code (which the client reads past), then
// `ticks` rounds of ticks of every kind (more events than the I/O loop's ring holds), each
// contract's later ticks written as differences, as the server writes them; a market signal and its
// disconnect.
Bytes Session(const LoginAnswer& login, int ticks) {
  std::vector<RawFrame> frames = login.frames;
  frames.push_back(
      {vela_code::kContract, Concat(Be32(5), *vela::Contract::stock("SPY").to_bytes())});
  frames.push_back(
      {vela_code::kContract,
       Concat(Be32(6), *vela::Contract::option("SPXW", 20240119, true, 470000).to_bytes())});
  frames.push_back({vela_code::kReqResponse, Concat(Be32(1), Be32(0))});
  // Contracts of the other types, and what does not parse: a root that is not UTF-8, a short
  // CONTRACT, an answer of no known result; then ticks without a value: an empty one and a
  // skipped one.
  frames.push_back({vela_code::kContract, Concat(Be32(7), {0x06, 0x03, 'S', 'P', 'X', 2})});
  frames.push_back({vela_code::kContract, Concat(Be32(8), {0x07, 0x04, 'S', 'O', 'F', 'R', 3})});
  // An id given again: from now on it names the later contract.
  frames.push_back(
      {vela_code::kContract, Concat(Be32(5), *vela::Contract::stock("QQQ").to_bytes())});
  frames.push_back({vela_code::kContract, Concat(Be32(9), {0x05, 0x02, 0xC3, 0x28, 0})});
  frames.push_back({vela_code::kContract, {0, 0, 0}});
  frames.push_back({vela_code::kReqResponse, Concat(Be32(2), Be32(7))});
  frames.push_back({vela_code::kOpenInterest, {}});
  frames.push_back({vela_code::kOpenInterest, {0xCE, 0x12}});
  for (const uint8_t code :
       {vela_code::kCredentials, vela_code::kSessionToken, vela_code::kInfo, vela_code::kConnected,
        vela_code::kReconnected, vela_code::kRestart, vela_code::kRemoveQuote,
        vela_code::kRemoveTrade, vela_code::kRemoveOpenInterest}) {
    frames.push_back({code, {0}});
  }
  frames.push_back({vela_code::kStart, {0}});
  frames.push_back(
      {vela_code::kQuote, fit_row({6, 34200000, 10, 1, 15025, 0, 12, 2, 15050, 0, 8, 20240102})});
  frames.push_back({vela_code::kTrade,
                    fit_row({5, 34260000, 1, 0, 0, 0, 0, 0, 50, 4, 112, 0, 0, 0, 0, 8, 20240102})});
  frames.push_back({vela_code::kOpenInterest, fit_row({6, 34200000, 1500, 20240102})});
  frames.push_back(
      {vela_code::kOhlcvc, fit_row({5, 34200000, 100, 110, 95, 105, 700, 10, 8, 20240102})});
  for (int i = 1; i < ticks; ++i) {
    for (RawFrame& frame : LaterTicks(i)) frames.push_back(std::move(frame));
    frames.push_back({vela_code::kPing, {0}});
  }
  frames.push_back({vela_code::kStop, {0}});
  frames.push_back({vela_code::kDisconnected, {0, 4}});
  return Frames(frames);
}

constexpr uint8_t kReset = 0x80;  // the chunking seed's top bit: the stream fails where it ends

std::string VelaInput(uint8_t seed, uint8_t loop, const Bytes& frames) {
  std::string input = {static_cast<char>(seed), static_cast<char>(loop)};
  return input + std::string(frames.begin(), frames.end());
}

void AddVelaCorpus(Corpus* corpus) {
  const Bytes accepted = Session(LoginAnswer::Accept("test-permissions"), 20);
  const Bytes refused_login = Session(LoginAnswer::Disconnect(6), 1);
  const Bytes error_login = Session(LoginAnswer::Error("bad credentials"), 1);
  (*corpus)["corpus/vela/refused_login"] = VelaInput(0x07, 0, refused_login);
  (*corpus)["corpus/vela/error_login"] = VelaInput(0x13, 0, error_login);
  // The connection reset in the middle of a frame: in the last one's payload, and in the header of
  // the login's answer.
  (*corpus)["corpus/vela/reset_in_frame"] =
      VelaInput(0x2A | kReset, 0, Bytes(accepted.begin(), accepted.end() - 1));
  (*corpus)["corpus/vela/reset_in_login"] =
      VelaInput(0x2A | kReset, 0, Bytes(accepted.begin(), accepted.begin() + 1));
  // Streams that end cleanly but break the framing, each a read error, not a clean end: in the
  // middle of a header, and at a message code that does not exist.
  (*corpus)["corpus/vela/truncated_header"] = VelaInput(0x2A, 0, Concat(accepted, {1}));
  (*corpus)["corpus/vela/unknown_code"] = VelaInput(0x2A, 0, Concat(accepted, {0, 99}));
  // A login that meets other frames before its verdict, and one that meets the end instead.
  LoginAnswer late = LoginAnswer::Accept("late");
  late.frames.insert(late.frames.begin(), {{vela_code::kPing, {0}}, {vela_code::kInfo, {1, 2}}});
  (*corpus)["corpus/vela/late_verdict"] = VelaInput(0x2A, 0, Session(late, 2));
  (*corpus)["corpus/vela/closed_login"] =
      VelaInput(0x2A, 0, Frames({{vela_code::kPing, {0}}, {vela_code::kInfo, {1}}}));
  // Each condition of the I/O loop (vela_fuzz.cc, LoopSettings), early and late; k = 8 acts at
  // the ring's first full look too, which this session reaches.
  const char* const kConditions[] = {
      "plain",          "silence",           "stop_flag",       "stop_command",
      "refused_write",  "refused_flush",     "commands_closed", "full_ring",
      "full_ring_stop", "full_ring_refused", "slow_consumer",   "consumer_gone"};
  for (uint8_t condition = 0; condition < std::size(kConditions); ++condition) {
    for (const uint8_t k : {0, 8}) {
      (*corpus)["corpus/vela/" + std::string(kConditions[condition]) + "_" + std::to_string(k)] =
          VelaInput(0x2A, static_cast<uint8_t>(condition | k << 4), accepted);
    }
  }
}

// --- login_fuzz: the body of the login's answer. ---

void AddLoginCorpus(Corpus* corpus) {
  const std::map<std::string, std::string> bodies = {
      {"session_only", R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"})"},
      {"every_member",
       R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94","sessionCreated":"2024-05-01T09:30:00Z",)"
       R"("user":{"email":"a@b.c","stockSubscription":1,"optionsSubscription":2,)"
       R"("indicesSubscription":0,"interestRateSubscription":-1}})"},
      {"nulls",
       R"({"sessionId":"{0B7D4A1E-5C2F-4E8A-9D31-7F6E2B1C0A94}","user":null,"sessionCreated":null})"},
      {"user_nulls",
       R"({"sessionId":"0b7d4a1e5c2f4e8a9d317f6e2b1c0a94","user":{"email":null,"stockSubscription":null}})"},
      {"array_form", R"(["urn:uuid:0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94",[null,1,2,null,3],null])"},
      {"tier_limits",
       R"({"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94","user":{"stockSubscription":2147483647,)"
       R"("optionsSubscription":-2147483648,"indicesSubscription":61}})"},
      {"unlisted",
       R"({"x":[1,{"y":null},"z"],"sessionId":"0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"})"},
      // The "urn:uuid:" prefix in lower case only, whatever the case of the digits after it; in
      // upper case it is refused.
      {"urn_upper_digits", R"({"sessionId":"urn:uuid:0B7D4A1E-5C2F-4E8A-9D31-7F6E2B1C0A94"})"},
      {"urn_upper_prefix", R"({"sessionId":"URN:UUID:0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94"})"},
      {"upper_hyphenated", R"({"sessionId":"0B7D4A1E-5C2F-4E8A-9D31-7F6E2B1C0A94"})"},
  };
  for (const auto& [name, body] : bodies) (*corpus)["corpus/login/" + name] = body;
}

// --- Dictionaries: the words a target compares its input with, in libFuzzer's form. ---

std::string Entry(std::string_view word) {
  std::string line = "\"";
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
      line += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      line += hex;
    }
  }
  return line + "\"\n";
}

std::string Dictionary(const std::vector<std::string>& words) {
  std::string dict;
  for (const std::string& word : words) dict += Entry(word);
  return dict;
}

void AddDictionaries(Corpus* corpus) {
  // The chunk mark, the field keys of tables and cells, varints padded past five bytes (where keys
  // and lengths end), to ten (where every varint ends) and to eleven (one byte too long), the
  // largest varint, the zstd magic, a character of four UTF-8 bytes (the longest that text takes)
  // and every column name the parsers look up.
  std::vector<std::string> decode = {std::string(kChunkMark),
                                     "\x0A",
                                     "\x12",
                                     "\x1A",
                                     "\x22",
                                     "\x28",
                                     std::string("\x80\x80\x80\x80\x80\x00", 6),
                                     std::string(9, '\x80') + '\0',
                                     std::string(10, '\x80') + '\0',
                                     "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01",
                                     "\x28\xB5\x2F\xFD",
                                     "\xF0\x9F\x98\x80"};
  std::vector<std::string_view> names;
#define KX_NAMES_(Record, name, ...)                                                 \
  for (std::string_view n : types::Fields<types::Record>::kNames) {                  \
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n); \
  }
  KX_RECORD_TYPES(KX_NAMES_)
#undef KX_NAMES_
  for (const std::string_view n : names) decode.emplace_back(n);
  (*corpus)["decode.dict"] = Dictionary(decode);
  // Frames that change the session: an empty METADATA, a DISCONNECTED for good, STOP and START;
  // then FIT bytes of the nibbles that end a field, a jump and a row, and a minus sign.
  (*corpus)["vela.dict"] =
      Dictionary({std::string(1, '\0') + static_cast<char>(vela_code::kMetadata),
                  std::string("\x02\x0C\x00\x06", 4), std::string("\x01\x20\x00", 3),
                  std::string("\x01\x1E\x00", 3), "\xBB", "\xCC", "\xDD", "\xCE", "\xDB"});
  // JSON's literals, the members the login reads, and a session id's pieces: the URN prefix (the
  // login's in lower case, and one it refuses) and a UUID in each letter case.
  (*corpus)["login.dict"] = Dictionary(
      {"null", "true", "false", "\"sessionId\":", "\"user\":", "\"sessionCreated\":", "\"email\":",
       "\"stockSubscription\":", "\"optionsSubscription\":", "\"indicesSubscription\":",
       "\"interestRateSubscription\":", "urn:uuid:", "URN:UUID:",
       "0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94", "0B7D4A1E-5C2F-4E8A-9D31-7F6E2B1C0A94"});
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int Write(const Corpus& corpus, const std::filesystem::path& dir) {
  for (const auto& [name, bytes] : corpus) {
    const std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  return 0;
}

// The corpus in `dir` must be exactly `corpus`: a seed changed by hand, or one that the builders
// no longer make, shows here.
int Check(const Corpus& corpus, const std::filesystem::path& dir) {
  int faults = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "corpus")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(dir).generic_string();
    if (!corpus.contains(name)) {
      std::fprintf(stderr, "%s: not made by fuzz_seed_corpus\n", name.c_str());
      ++faults;
    }
  }
  for (const auto& [name, bytes] : corpus) {
    if (ReadFile(dir / name) != bytes) {
      std::fprintf(stderr, "%s: missing or differs; run fuzz_seed_corpus %s\n", name.c_str(),
                   dir.c_str());
      ++faults;
    }
  }
  return faults == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrix::testing

int main(int argc, char** argv) {
  using namespace kestrix::testing;
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: %s [--check] <dir>\n", argv[0]);
    return 2;
  }
  Corpus corpus;
  AddDecodeCorpus(&corpus);
  AddVelaCorpus(&corpus);
  AddLoginCorpus(&corpus);
  AddDictionaries(&corpus);
  return check ? Check(corpus, argv[2]) : Write(corpus, argv[1]);
}
