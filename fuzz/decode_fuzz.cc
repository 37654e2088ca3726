// Copyright (c) Kestrix developers.
//
// Fuzz target for everything in the decode layer that reads server bytes: the input is decoded as
// a stream message (and its chunk decoded and parsed), and again as plain table bytes. Besides
// crashes and sanitizer reports it checks that our decoders agree with the generated protobuf
// parser, on which bytes are valid and on the values they hold, and that the parsers keep their
// shape rules.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "decode/cells.h"
#include "decode/data_table.h"
#include "decode/parsers.h"
#include "decode/response.h"
#include "decode/table_decoder.h"
#include "testing/decode_oracle.h"

namespace kestrix::decode {
namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "decode fuzz: check failed: %s\n", what);
  std::abort();
}

// Our decoder and the generated protobuf parser agree on the bytes (testing/decode_oracle.h).
void CheckAgreement(const std::optional<std::string>& differs, const char* decoder) {
  if (!differs) return;
  std::fprintf(stderr, "decode fuzz: %s disagrees with the generated parser: %s\n", decoder,
               differs->c_str());
  std::abort();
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
  CheckAgreement(testing::decode_oracle::ResponseDisagreement(bytes, response), "response");
  if (response.ok()) {
    const Result<DataTable> table = decode_data_table(*response);
    if (table.ok()) ParseEverything(*table);
  }

  const Result<DataTable> plain = decode_table_bytes(bytes);
  CheckAgreement(testing::decode_oracle::TableDisagreement(bytes, plain), "table");
  if (plain.ok()) ParseEverything(*plain);
}

}  // namespace
}  // namespace kestrix::decode

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::decode::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
