// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the decode layer that reads server bytes: the input is decoded as
// a stream message (and its chunk decoded and parsed), and again as plain table bytes. Besides
// crashes and sanitizer reports it checks that whatever both our decoder and the generated
// protobuf parser accept decodes to the same values, and that the parsers keep their shape rules.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode/cells.h"
#include "decode/data_table.h"
#include "decode/parsers.h"
#include "decode/response.h"
#include "decode/table_decoder.h"
#include "endpoints.pb.h"

namespace kestrix::decode {
namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "decode fuzz: check failed: %s\n", what);
  std::abort();
}

DataValue FromGenerated(const endpoints::DataValue& v) {
  switch (v.data_type_case()) {
    case endpoints::DataValue::kText: return DataValue::OfText(v.text());
    case endpoints::DataValue::kNumber: return DataValue::OfNumber(v.number());
    case endpoints::DataValue::kPrice:
      return DataValue::OfPrice({v.price().value(), v.price().type()});
    case endpoints::DataValue::kTimestamp:
      return DataValue::OfTimestamp({v.timestamp().epoch_ms(), v.timestamp().zone()});
    case endpoints::DataValue::kNullValue: return DataValue::OfNullValue(v.null_value());
    case endpoints::DataValue::DATA_TYPE_NOT_SET: break;
  }
  return DataValue();
}

DataTable FromGenerated(const endpoints::DataTable& message) {
  DataTable table;
  table.headers.assign(message.headers().begin(), message.headers().end());
  for (const endpoints::DataValueList& row : message.data_table()) {
    DataValueList& out = table.data_table.emplace_back();
    for (const endpoints::DataValue& cell : row.values()) out.values.push_back(FromGenerated(cell));
  }
  return table;
}

// True if the bytes hold a varint of more than five bytes. The generated parser reads keys and
// lengths as 32-bit varints and refuses longer encodings, which the wire format allows and we
// accept; elsewhere it is the more lenient one (it keeps a known field met with the wrong wire
// type as an unknown field, where we fail).
bool HasLongVarint(std::string_view bytes) {
  int run = 0;
  for (char c : bytes) {
    run = static_cast<unsigned char>(c) >= 0x80 ? run + 1 : 0;
    if (run == 5) return true;
  }
  return false;
}

// Whatever we accept, the generated parser accepts (bar long varints) with the same values.
template <typename Message>
bool ParsedByGenerated(std::string_view bytes, Message* message) {
  const bool ok = message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  Check(ok || HasLongVarint(bytes), "the generated parser accepts what we accept");
  return ok;
}

void CheckAgainstGenerated(std::string_view bytes, const Result<ResponseData>& response) {
  endpoints::ResponseData message;
  if (!response.ok() || !ParsedByGenerated(bytes, &message)) return;
  Check(response->compressed_data == message.compressed_data(), "compressed_data");
  Check(response->original_size == message.original_size(), "original_size");
  Check(response->compression_description.has_value() == message.has_compression_description(),
        "compression_description presence");
  if (message.has_compression_description()) {
    Check(response->compression_description->algo == message.compression_description().algo(),
          "algo");
    Check(response->compression_description->level == message.compression_description().level(),
          "level");
  }
}

void CheckAgainstGenerated(std::string_view bytes, const Result<DataTable>& table) {
  endpoints::DataTable message;
  if (!table.ok() || !ParsedByGenerated(bytes, &message)) return;
  Check(*table == FromGenerated(message), "table equals the generated parser's");
}

template <typename Records>
void CheckShape(const Records& records, const DataTable& table) {
  Check(records.empty() || records.size() == table.data_table.size(), "one record per row");
}

void ParseEverything(const DataTable& table) {
  CheckShape(parse_trade_ticks(table), table);
  CheckShape(parse_quote_ticks(table), table);
  CheckShape(parse_trade_quote_ticks(table), table);
  CheckShape(parse_ohlc_ticks(table), table);
  Check(parse_eod_ticks(table).size() == table.data_table.size(), "eod: one record per row");
  CheckShape(parse_price_ticks(table), table);
  CheckShape(parse_iv_ticks(table), table);
  CheckShape(parse_greeks_ticks(table), table);
  CheckShape(parse_market_value_ticks(table), table);
  CheckShape(parse_interest_rate_ticks(table), table);
  CheckShape(parse_open_interest_ticks(table), table);
  CheckShape(parse_calendar_days(table), table);
  CheckShape(parse_option_contracts(table), table);
  for (std::string_view name : {"symbol", "root", "date"}) {
    CheckShape(extract_text_column(table, name), table);
  }
}

void FuzzOne(std::string_view bytes) {
  const Result<ResponseData> response = decode_response_data(bytes);
  CheckAgainstGenerated(bytes, response);
  if (response.ok()) {
    const Result<DataTable> table = decode_data_table(*response);
    if (table.ok()) ParseEverything(*table);
  }

  const Result<DataTable> plain = decode_table_bytes(bytes);
  CheckAgainstGenerated(bytes, plain);
  if (plain.ok()) ParseEverything(*plain);
}

}  // namespace
}  // namespace kestrix::decode

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::decode::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
