// Copyright (c) Kestrix developers.
//
// The records of a response read chunk by chunk, each chunk as soon as it arrives. The records,
// and the events, are those of one parse of the merged table: rows wait for the first chunk with
// headers, whose headers then hold for every chunk, and a response without any plans from none.
//
// A chunk's rows are parsed in slices while the chunk decodes, so that its cells are read back
// from cache rather than from memory. Column warnings wait until the chunk has decoded, as they
// would after a whole decode. The parse's trace events cannot wait, so at the trace level the
// rows wait instead, and are parsed once their chunk has decoded. Headers hold for every row of a
// chunk, even those before them: a header after rows already parsed under a plan from fewer
// headers has the chunk read again, from the same plain bytes, under the plan of all of them.
//
//   ChunkParser<types::TradeTick> parser;
//   while (stream.Next(&chunk)) if (!parser.Add(chunk, &records).ok()) ...;
//   parser.Finish(&records);

#ifndef KESTRIX_DECODE_CHUNK_PARSER_H_
#define KESTRIX_DECODE_CHUNK_PARSER_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decode/parsers.h"
#include "decode/response.h"
#include "decode/table.h"
#include "result.h"

namespace kestrix::decode {

// Defined for the 13 record types of types/tick.h.
template <typename Record>
class ChunkParser {
 public:
  // Rows per slice: the cells of a slice of the widest rows stay well inside a core's cache.
  static constexpr size_t kSliceRows = 256;

  ChunkParser() = default;
  ChunkParser(const ChunkParser&) = delete;
  ChunkParser& operator=(const ChunkParser&) = delete;

  // Decodes `chunk` (as decode_data_table, with its errors) and appends its records to `*records`:
  // first those of the rows that waited, when this chunk's headers are the first, then its own. A
  // chunk that fails appends nothing and leaves the parser as it was.
  Result<void> Add(const ResponseData& chunk, std::vector<Record>* records);

  // After the last chunk: a response that had no headers is planned from none, and the records of
  // the rows that waited are appended.
  void Finish(std::vector<Record>* records);

 private:
  // What the first headers decided: not yet planned, planned with no records (a required column
  // is missing), or planned with a parser.
  struct Unplanned {};
  struct NoRecords {};
  using Plan = std::variant<Unplanned, NoRecords, RowParser<Record>>;

  // What reading a chunk leaves, before it becomes the parser's state.
  struct Pass {
    Plan plan;                              // the parser's, or the one the chunk's headers make
    std::vector<std::string_view> unfound;  // the warnings of a plan made here, held back
    std::vector<DataValueList> held;        // the chunk's rows not parsed yet, in order
    bool parse_again = false;  // rows were parsed under a plan from fewer headers than the chunk's
  };

  static Plan FromParser(std::optional<RowParser<Record>> parser);
  // Appends the records of `rows` under `plan`, which has been made.
  static void Parse(const Plan& plan, std::span<const DataValueList> rows,
                    std::vector<Record>* records);

  // Decodes the plain table bytes `bytes` in slices of slice_rows_, parsing their rows under
  // pass->plan as they come; an unplanned pass is planned from the chunk's headers, and then first
  // parses the rows that waited. Rows are held instead while there is no plan, or all of them when
  // `hold`.
  Result<void> Read(std::string_view bytes, bool hold, Pass* pass,
                    std::vector<Record>* records) const;
  // Takes the plan, then parses the rows that waited for it.
  void Planned(Plan plan, std::vector<Record>* records);

  friend class ChunkParserTestPeer;  // fuzzing sets smaller slices, which small inputs fill

  Plan plan_;
  size_t slice_rows_ = kSliceRows;
  std::vector<DataValueList> waiting_;  // rows before the first headers
  size_t last_records_ = 0;             // a chunk's record count, to reserve the next
};

}  // namespace kestrix::decode

#endif  // KESTRIX_DECODE_CHUNK_PARSER_H_
