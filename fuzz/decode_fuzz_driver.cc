// Copyright (c) Kestrix developers.
//
// A deterministic random-mutation driver for the decode fuzz target, for compilers without
// libFuzzer and for CI: it mutates a few valid encodings (plain and zstd chunks, tables with every
// cell type, unknown fields and groups, more rows than a slice with headers after them) with a
// fixed random seed for a fixed time, and sends them as responses of one to three chunks, for
// every record type and log level. It fails by crashing, as the target does on any fault.
//
//   decode_fuzz_driver [--seconds S] [--seed N]

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/mutation_driver.h"
#include "testing/wire_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kestrix::decode {
namespace {

using testing::kEndGroup;
using testing::kFixed32;
using testing::kFixed64;
using testing::kLen;
using testing::kStartGroup;
using testing::Wire;

Wire NumberCell(uint64_t n) { return Wire().VarintField(2, n); }
Wire PriceCell(uint32_t value, uint32_t type) {
  return Wire().LenField(3, Wire().VarintField(1, value).VarintField(2, type));
}

std::string TradeTable() {
  Wire table;
  for (const char* h : {"ms_of_day", "sequence", "size", "price", "condition", "date", "symbol"}) {
    table.LenField(1, h);
  }
  for (uint64_t r = 0; r < 4; ++r) {
    table.LenField(2, Wire()
                          .LenField(1, NumberCell(34200000 + r))
                          .LenField(1, NumberCell(uint64_t{1} << 40))
                          .LenField(1, NumberCell(100))
                          .LenField(1, PriceCell(15025, 8))
                          .LenField(1, NumberCell(~uint64_t{0}))
                          .LenField(1, NumberCell(20240102))
                          .LenField(1, Wire().LenField(1, "AAPL")));
  }
  return table.str();
}

std::string OddTable() {
  const Wire unknowns = Wire()
                            .VarintField(9, 1)
                            .Key(10, kFixed64)
                            .Raw("12345678")
                            .Key(11, kStartGroup)
                            .LenField(1, "g")
                            .Key(11, kEndGroup)
                            .Key(12, kFixed32)
                            .Raw("1234");
  return Wire()
      .LenField(1, "open")
      .LenField(1, "root")
      .Raw(unknowns.str())
      .LenField(2, Wire()
                       .LenField(1, Wire().LenField(
                                        4, Wire().VarintField(1, 1700000000000).VarintField(2, 1)))
                       .LenField(1, Wire().VarintField(5, 0).Raw(unknowns.str()))
                       .LenField(1, Wire())
                       .LenField(1, Wire().LenField(1, "\xE2\x82\xAC").VarintField(2, 3))
                       .LenField(1, PriceCell(1, 2).LenField(3, Wire().VarintField(2, 9))))
      .str();
}

std::string Zstd(const std::string& plain) {
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3));
  return frame;
}

std::string Chunk(const std::string& data, int algo) {
  Wire chunk;
  chunk.LenField(1, data);
  if (algo >= 0) chunk.LenField(2, Wire().VarintField(1, algo).VarintField(2, 3));
  return chunk.VarintField(3, data.size()).str();
}

class Mutator : public kestrix::testing::ByteMutator<std::string> {
 public:
  explicit Mutator(uint64_t seed)
      : ByteMutator(seed,
                    {'\x00', '\x01', '\x02', '\x07', '\x08', '\x0A', '\x10', '\x12', '\x1A', '\x22',
                     '\x28', '\x7F', '\x80', '\xFF'},
                    {.erase = 8, .copy = 16, .splice = 32}) {}

  // Varint bytes of 1 to 11 bytes whose last byte is anything below 0x80, so around and beyond
  // the 64-bit limit too.
  std::string RawVarint() {
    std::string v;
    const size_t n = Below(11);
    for (size_t i = 0; i < n; ++i) v += static_cast<char>(0x80 | Random());
    return v + static_cast<char>(Random() & 0x7F);
  }

  // A correctly framed table with random contents: every cell form, lengths right, values wild.
  std::string RandomTable() {
    static const char* const kNames[] = {"ms_of_day", "price", "bid",    "ask",  "open",
                                         "date",      "root",  "symbol", "size", "delta"};
    Wire table;
    for (size_t n = Below(6); n > 0; --n) table.LenField(1, kNames[Below(std::size(kNames))]);
    for (size_t rows = Below(5); rows > 0; --rows) {
      Wire row;
      for (size_t cells = Below(8); cells > 0; --cells) row.LenField(1, RandomCell());
      table.LenField(2, row);
    }
    return table.str();
  }

  Wire RandomCell() {
    Wire cell;
    for (size_t members = Below(3); members > 0; --members) {
      switch (Below(6)) {
        case 0: cell.Key(2, 0).Raw(RawVarint()); break;
        case 1: {
          Wire price;
          if (Below(4) != 0) price.Key(1, 0).Raw(RawVarint());
          if (Below(4) != 0) price.Key(2, 0).Raw(RawVarint());
          cell.LenField(3, price);
          break;
        }
        case 2:
          cell.LenField(1, Below(4) == 0 ? std::string("\xC3\x28") : std::string("AAPL"));
          break;
        case 3:
          cell.LenField(4, Wire().Key(1, 0).Raw(RawVarint()).Key(2, 0).Raw(RawVarint()));
          break;
        case 4: cell.Key(5, 0).Raw(RawVarint()); break;
        case 5: cell.VarintField(7, 1); break;
      }
    }
    return cell;
  }

  // The shared edits, or long varints around the 64-bit limit.
  void Mutate(std::string& s, const std::vector<std::string>& seeds) {
    if (Below(8) != 0) return ByteMutator::Mutate(s, seeds);
    static const char kLast[] = {'\x00', '\x01', '\x02', '\x7F'};
    InsertSomewhere(s, std::string(1 + Below(10), '\xFF') + kLast[Below(4)]);
  }
};

// The forms of a chunk in the target's input (decode_fuzz.cc): those that the seeds use; a form
// byte's high bits drop headers, and its values up to 7 are forms too.
enum Form : char { kMessage = 0, kPlain = 1, kCompress = 2, kHeadersAfter = 4 };

// One input of the target: its settings byte, the rows of a slice less one, then each chunk with
// its form, the chunks separated by the target's mark.
std::string Input(uint8_t settings, uint8_t slice,
                  const std::vector<std::pair<Form, std::string>>& chunks) {
  std::string input = {static_cast<char>(settings), static_cast<char>(slice)};
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) input += "#chunk#";
    input += chunks[i].first;
    input += chunks[i].second;
  }
  return input;
}

// `rows` trade rows, then a header: more rows than a slice holds, and headers after them.
std::string LongTable(int rows) {
  Wire table;
  for (int r = 0; r < rows; ++r) {
    table.LenField(2, Wire()
                          .LenField(1, NumberCell(34200000 + r))
                          .LenField(1, PriceCell(15025 + r, 8))
                          .LenField(1, NumberCell(100)));
  }
  return table.LenField(1, "ms_of_day").LenField(1, "price").LenField(1, "size").str();
}

// Feeds the seed inputs, then returns the maker of input number `run`.
auto Start(uint64_t seed) {
  const std::string trades = TradeTable();
  const std::string odd = OddTable();
  const std::string long_table = LongTable(300);
  std::vector<std::string> tables = {trades, odd, long_table};
  // Chunks alone: stream messages, and tables for the target to send plain or compressed.
  std::vector<std::pair<Form, std::string>> seeds = {{kPlain, trades},
                                                     {kCompress, odd},
                                                     {kPlain, long_table},
                                                     {kMessage, Chunk(trades, -1)},
                                                     {kMessage, Chunk(odd, 0)},
                                                     {kMessage, Chunk(Zstd(trades), 1)},
                                                     {kMessage, Chunk(Zstd(odd), 1)},
                                                     {kMessage, Chunk(trades, 2)},
                                                     {kHeadersAfter, trades}};
  std::vector<std::string> seed_bytes;
  for (uint8_t settings = 0; settings < 32; ++settings) {
    for (const auto& chunk : seeds) {
      // Slices of 256 rows, as the library reads, and of 1 to 4, which every chunk fills.
      const std::string input =
          Input(settings, settings < 16 ? 255 : settings % 4, {chunk, {kPlain, trades}});
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
  }
  for (const auto& [form, bytes] : seeds) seed_bytes.push_back(bytes);

  return [mutator = Mutator(seed), tables = std::move(tables), seeds = std::move(seeds),
          seed_bytes = std::move(seed_bytes)](uint64_t run) mutable {
    std::vector<std::pair<Form, std::string>> chunks(1 + mutator.Below(3));
    for (auto& [form, bytes] : chunks) {
      if (run % 8 == 3) {
        // Well-framed random tables reach the value decoding with every varint form.
        bytes = mutator.RandomTable();
        if (mutator.Below(4) == 0) mutator.Mutate(bytes, seed_bytes);
        form = static_cast<Form>(kPlain + mutator.Below(7));
      } else if (run % 8 == 7) {
        // A mutated table inside a valid zstd chunk reaches the decoder behind decompression.
        bytes = tables[mutator.Below(tables.size())];
        for (size_t n = 1 + mutator.Below(4); n > 0; --n) mutator.Mutate(bytes, seed_bytes);
        form = kCompress;
      } else {
        std::tie(form, bytes) = seeds[mutator.Below(seeds.size())];
        for (size_t n = 1 + mutator.Below(6); n > 0; --n) mutator.Mutate(bytes, seed_bytes);
      }
    }
    const std::string input = Input(static_cast<uint8_t>(mutator.Random()),
                                    static_cast<uint8_t>(mutator.Random()), chunks);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  };
}

}  // namespace
}  // namespace kestrix::decode

int main(int argc, char** argv) {
  return kestrix::testing::RunMutationDriver(argc, argv, "decode fuzz driver", 3,
                                             kestrix::decode::Start);
}
