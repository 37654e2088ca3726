// Copyright (c) Kestrix developers.
//
// The records of a historical answer as the protocol defines them, read from the tables of its
// chunks as the generated protobuf parser reads them: the oracle of the table parsers
// (decode/parsers.h) and of the chunk parser (decode/chunk_parser.h) in the decode fuzz target. It
// shares no code with them: each record type's columns, the rule by which each field is read from
// its cell, the required columns and the events are written out here again, from the protocol's
// tables, and the cells are those of the generated parser's messages, not the library's table.
//
//   record_oracle::Answer answer;
//   for (each chunk that decoded) answer.Add(plain_table_bytes);
//   if (auto differs = record_oracle::RecordsDisagreement(answer, records)) ...;

#ifndef KESTRIX_TESTING_RECORD_ORACLE_H_
#define KESTRIX_TESTING_RECORD_ORACLE_H_

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "decode/table.h"
#include "testing/log_capture.h"
#include "types/tick.h"

namespace kestrix::testing::record_oracle {

// One field of a record as the library made it: a 32-bit or 64-bit integer, a float (compared by
// its bits, so that every value compares) or a string.
using FieldValue = std::variant<int32_t, int64_t, double, std::string>;

// The table of a whole answer: the headers of the first chunk that has any, the rows of every
// chunk in order.
class Answer {
 public:
  Answer();
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // Adds the plain table bytes of one chunk, as the generated parser reads them; false, and
  // nothing added, when it refuses them.
  bool Add(std::string_view table_bytes);
  // Adds a chunk's table as our decoder read it, for the bytes that only it reads by design (a key
  // or length padded past five bytes, testing/decode_oracle.h).
  void Add(const decode::DataTable& table);

  // Nothing when `records`, made by the parser of record type `record` (its name in types/tick.h)
  // whose fields are `fields`, are those that the protocol makes of the answer; else what
  // differs.
  std::optional<std::string> RecordsDisagreement(
      std::string_view record, std::span<const std::string_view> fields,
      const std::vector<std::vector<FieldValue>>& records) const;
  // The same for the events of one parse of the answer for record type `record`, captured at
  // `level` or above.
  std::optional<std::string> EventsDisagreement(std::string_view record, log::Level level,
                                                const std::vector<CapturedEvent>& events) const;
  // The same for extract_text_column(table, name).
  std::optional<std::string> TextColumnDisagreement(
      std::string_view name, const std::vector<std::optional<std::string>>& column) const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// The name of each record type, as the oracle's tables know it.
template <typename Record>
inline constexpr std::string_view kRecordName = {};
#define KX_RECORD_NAME_(Record, ...) \
  template <>                        \
  inline constexpr std::string_view kRecordName<types::Record> = #Record;
KX_RECORD_TYPES(KX_RECORD_NAME_)
#undef KX_RECORD_NAME_

// RecordsDisagreement for the records of one record type.
template <typename Record>
std::optional<std::string> RecordsDisagreement(const Answer& answer,
                                               const std::vector<Record>& records) {
  std::vector<std::vector<FieldValue>> values;
  values.reserve(records.size());
  for (const Record& record : records) {
    std::vector<FieldValue>& fields = values.emplace_back();
    std::apply([&](auto... field) { (fields.emplace_back(record.*field), ...); },
               types::Fields<Record>::kAll);
  }
  return answer.RecordsDisagreement(kRecordName<Record>, types::Fields<Record>::kNames, values);
}

template <typename Record>
std::optional<std::string> EventsDisagreement(const Answer& answer, log::Level level,
                                              const std::vector<CapturedEvent>& events) {
  return answer.EventsDisagreement(kRecordName<Record>, level, events);
}

}  // namespace kestrix::testing::record_oracle

#endif  // KESTRIX_TESTING_RECORD_ORACLE_H_
