// Copyright (c) Kestrix developers.

#include "direct/request.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "direct/endpoint.h"
#include "testing/hex.h"
#include "testing/method_word.h"

namespace kestrix::direct {
namespace {

namespace ep = endpoints;
using testing::Hex;
using testing::MethodWord;

// Expected bytes are written as hex bytes and quoted texts: "0a 04 'AAPL'" is 0a 04 41 41 50 4c.
// Every key and length is spelled out by hand.
std::string Bytes(std::string_view notation) {
  // Parses the notation from left to right: spaces are skipped, a quoted text is copied as it
  // stands, and every other pair of characters becomes one byte.
  std::string out;
  for (std::size_t i = 0; i < notation.size();) {
    char c = notation[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      // The text between the quotes is copied byte for byte, so a multibyte UTF-8 text keeps all
      // of its bytes and its length counts bytes.
      std::size_t end = notation.find('\'', i + 1);
      out.append(notation.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // Each hex byte must be written as exactly two digits; for example "4c" becomes the byte
      // 0x4c and "0a" becomes 0x0a.
      out.push_back(static_cast<char>(std::stoi(std::string(notation.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// The 36 bytes of this identifier show up in kHeader as the inner length 24 (hex 0x24 = 36) inside
// an auth_token of length 26 (36 plus its own key and length byte).
constexpr std::string_view kSession = "6f1c2a4e-93b0-4d7e-a5f8-2c9e1b7d3a60";

// The header of every request of the session above, field by field.
const std::string kHeader = Bytes(
    "0a 26 0a 24 '6f1c2a4e-93b0-4d7e-a5f8-2c9e1b7d3a60' "
    "12 12 0a 06 'client' 12 08 'terminal' "
    "1a 0e 'native-kestrix' "
    "2a 05 '3.2.0'");

// Reads one protobuf base-128 varint at pos and moves pos past it, low seven bits first: "80 01"
// gives 0 + (1 << 7) = 128, and "a5 01" gives 0x25 + 128 = 165.
std::uint64_t ReadVarint(std::string_view bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; pos < bytes.size(); shift += 7) {
    auto b = static_cast<unsigned char>(bytes[pos++]);
    value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    // A byte without its high bit is the last byte of the varint; running off the end of bytes
    // also stops the loop.
    if ((b & 0x80) == 0) break;
  }
  return value;
}

// An encoded request split into its two fields, after checking that they are the only ones.
struct Envelope {
  std::string header;
  std::string query;
};

// Checks the envelope layout that encode_request produces: field 1 (the header) comes first, then
// field 2 (the query) runs exactly to the end of the request.
Envelope Split(std::string_view request) {
  Envelope parts;
  std::size_t pos = 0;
  // 0x0a is the key of field 1 with the length-delimited wire type (1 << 3 | 2), and 0x12 is the
  // key of field 2 ((2 << 3) | 2).
  EXPECT_EQ(request.at(pos++), '\x0a');
  std::size_t length = ReadVarint(request, pos);
  parts.header = request.substr(pos, length);
  pos += length;
  EXPECT_EQ(request.at(pos++), '\x12');
  length = ReadVarint(request, pos);
  // The query is taken as the rest of the request, so this check is what catches bytes after it or
  // a length that is wrong.
  EXPECT_EQ(pos + length, request.size()) << "the query is the last field";
  parts.query = request.substr(pos);
  return parts;
}

// The same text for an argument name in every call, each different, so that a misplaced
// argument shows in the bytes.
const std::map<std::string_view, std::string_view> kTexts = {
    {"symbol", "AAPL"},
    {"expiration", "20250117"},
    {"strike", "150000"},
    {"right", "C"},
    {"date", "20240105"},
    {"start_date", "20240101"},
    {"end_date", "20240301"},
    {"interval", "60000"},
    {"time_of_day", "34200000"},
    {"request_type", "trade"},
    {"year", "2024"},
};
// The default value for the "symbols" argument, which travels as a list rather than as one text.
const std::vector<std::string> kSymbols = {"AAPL", "MSFT"};

// The arguments of `endpoint` in its order: the texts above, with `changed` replacing some.
struct Call {
  // One text per endpoint parameter, at the same index as endpoint.params, with an empty
  // placeholder where the parameter is "symbols".
  std::vector<std::string> texts;
  std::vector<std::string> symbols = kSymbols;

  // kTexts.at throws for a parameter name it lacks, so every non-list parameter in the endpoint
  // table needs an entry there or in `changed`.
  Call(const Endpoint& endpoint, const std::map<std::string_view, std::string_view>& changed) {
    for (std::string_view param : endpoint.params) {
      auto it = changed.find(param);
      if (it != changed.end()) {
        texts.emplace_back(it->second);
      } else {
        texts.emplace_back(param == "symbols" ? "" : kTexts.at(param));
      }
    }
  }

  // The returned views point into texts and symbols, so this Call must outlive the args until
  // encode_request has used them.
  std::vector<Arg> Args(const Endpoint& endpoint) const {
    std::vector<Arg> args;
    for (std::size_t i = 0; i < endpoint.params.size(); ++i) {
      if (endpoint.params[i] == "symbols") {
        args.emplace_back(std::span<const std::string>(symbols));
      } else {
        args.emplace_back(std::string_view(texts[i]));
      }
    }
    return args;
  }
};

// Builds a fresh header for `session` on every call, so a test can change the session without
// touching the arguments.
std::string Encode(const Endpoint& endpoint, const Call& call,
                   std::string_view session = kSession) {
  std::vector<Arg> args = call.Args(endpoint);
  return encode_request(endpoint, make_query_template(session), args);
}

// Returns only the bytes of field 2, after its key and length, so the cases below can be written
// without the header.
std::string EncodeQuery(const Endpoint& endpoint,
                        const std::map<std::string_view, std::string_view>& changed = {}) {
  return Split(Encode(endpoint, Call(endpoint, changed))).query;
}

// The version text at the end of kHeader has to equal the build's KESTRIX_VERSION, because
// make_query_template copies that value into the header.
TEST(QueryInfoTest, HeaderBytesAreFixedButForTheSession) {
  EXPECT_EQ(Hex(make_query_template(kSession).SerializeAsString()), Hex(kHeader));
}

// At 125 bytes the outer length is 125 + 2 = 127 (7f), which still fits in one byte. At 126 bytes
// the outer length is 128 and takes "80 01". At 200 bytes the inner length is "c8 01" and the
// outer length is 203, written "cb 01".
TEST(QueryInfoTest, SessionLengthsDifferByTwoUpTo125Bytes) {
  const std::string fixed =
      Bytes("12 12 0a 06 'client' 12 08 'terminal' 1a 0e 'native-kestrix' 2a 05 '3.2.0'");
  struct Case {
    std::size_t length;
    std::string_view token;  // the auth_token key and the two lengths
  };
  // An empty identifier (which the login never accepts) still leaves the token present.
  for (const Case& c :
       {Case{0, "0a 00"}, Case{1, "0a 03 0a 01"}, Case{36, "0a 26 0a 24"}, Case{125, "0a 7f 0a 7d"},
        Case{126, "0a 80 01 0a 7e"}, Case{200, "0a cb 01 0a c8 01"}}) {
    // The session is made of repeated 's' bytes, so only its length changes the token's bytes.
    std::string session(c.length, 's');
    EXPECT_EQ(Hex(make_query_template(session).SerializeAsString()),
              Hex(Bytes(c.token) + session + fixed))
        << c.length;
  }
}

// Uses one template for every endpoint, so every request's field 1 must be byte-identical whatever
// its query holds.
TEST(QueryInfoTest, EveryRequestOfOneClientCarriesTheSameHeader) {
  const BetaEndpoints::QueryInfo tmpl = make_query_template(kSession);
  std::vector<std::string> headers;
  for (const Endpoint& endpoint : kAllEndpoints) {
    const Call call(endpoint, {});
    std::vector<Arg> args = call.Args(endpoint);
    headers.push_back(Split(encode_request(endpoint, tmpl, args)).header);
  }
  for (const std::string& header : headers) EXPECT_EQ(Hex(header), Hex(kHeader));

  // Another session changes the token and nothing else.
  const Endpoint& eod = ep::stock_history_eod;
  std::string other = Split(Encode(eod, Call(eod, {}), "x")).header;
  // The first 40 bytes of kHeader are the token (0a 26 plus 38 bytes). Replacing them with the 5
  // bytes for "x" has to leave the other 43 bytes unchanged.
  EXPECT_EQ(Hex(other), Hex(Bytes("0a 03 0a 01 'x'") + kHeader.substr(40)));
}

// The query is 6 bytes of symbol plus 10 for each of the two dates, 26 bytes in all, which is
// 0x1a. The header's field length 0x53 is 83: 40 bytes of token, 20 of client map, 16 of name and
// 7 of version.
TEST(RequestTest, WorkedExample) {
  std::vector<Arg> args = {std::string_view("AAPL"), std::string_view("20240101"),
                           std::string_view("20240301")};
  std::string request = encode_request(ep::stock_history_eod, make_query_template(kSession), args);
  const std::string query =
      Bytes("0a 04 41 41 50 4c 12 08 32 30 32 34 30 31 30 31 1a 08 32 30 32 34 30 33 30 31");
  ASSERT_EQ(query.size(), 26u);
  EXPECT_EQ(Hex(request), Hex(Bytes("0a 53") + kHeader + Bytes("12 1a") + query));
}

// The contract of the standard texts, then the same without its expiration.
const std::string kContract = "0a 04 'AAPL' 12 08 '20250117' 1a 06 '150000' 22 01 'C'";  // 27 bytes
// The 17 bytes are 6 for the symbol, 8 for the strike and 3 for the right. As a field this is "0a
// 11", and the 27-byte kContract is "0a 1b".
const std::string kContractNoExpiration = "0a 04 'AAPL' 1a 06 '150000' 22 01 'C'";       // 17 bytes

// One endpoint and the exact query bytes it must produce from the standard texts.
struct LayoutCase {
  const Endpoint* endpoint;
  std::string expected;
};

// Every endpoint with the standard texts: the query bytes between "12 len" and the end.
TEST(RequestTest, EveryEndpointQuery) {
  // In stock_history_eod's query the symbol, start date and end date are fields 1, 2 and 3; other
  // endpoints reuse this layout and add fields after it.
  const std::string eod = "0a 04 'AAPL' 12 08 '20240101' 1a 08 '20240301'";
  const std::string at_time = eod + " 22 08 '34200000'";
  const std::string symbols = "0a 04 'AAPL' 0a 04 'MSFT'";
  // The expiration is written twice here: once inside the contract (field 1) and once in the
  // query's own field 2.
  const std::string snapshot = "0a 1b " + kContract + " 12 08 '20250117'";
  // The option day layout puts the date in field 2 and the second copy of the expiration in field
  // 3; the interval endpoints then add field 6 (key 32).
  const std::string day = "0a 1b " + kContract + " 12 08 '20240105' 1a 08 '20250117'";
  const std::string day_interval = day + " 32 05 '60000'";
  const std::vector<LayoutCase> cases = {
      {&ep::stock_list_symbols, ""},
      {&ep::stock_list_dates, "0a 05 'trade' 12 04 'AAPL'"},
      {&ep::stock_snapshot_ohlc, symbols},
      {&ep::stock_snapshot_trade, symbols},
      {&ep::stock_snapshot_quote, symbols},
      {&ep::stock_snapshot_market_value, symbols},
      {&ep::stock_history_eod, eod},
      {&ep::stock_history_ohlc, "0a 04 'AAPL' 12 08 '20240105' 1a 05 '60000'"},
      {&ep::stock_history_ohlc_range,
       "0a 04 'AAPL' 1a 05 '60000' 3a 08 '20240101' 42 08 '20240301'"},
      {&ep::stock_history_trade, "0a 04 'AAPL' 12 08 '20240105'"},
      {&ep::stock_history_quote, "0a 04 'AAPL' 12 08 '20240105' 1a 05 '60000'"},
      {&ep::stock_history_trade_quote, "0a 04 'AAPL' 12 08 '20240105'"},
      {&ep::stock_at_time_trade, at_time},
      {&ep::stock_at_time_quote, at_time},

      {&ep::option_list_symbols, ""},
      {&ep::option_list_dates, "0a 05 'trade' 12 1b " + kContract + " 1a 08 '20250117'"},
      {&ep::option_list_expirations, "0a 04 'AAPL'"},
      {&ep::option_list_strikes, "0a 04 'AAPL' 12 08 '20250117'"},
      {&ep::option_list_contracts, "0a 05 'trade' 12 04 'AAPL' 1a 08 '20240105'"},
      {&ep::option_snapshot_ohlc, snapshot},
      {&ep::option_snapshot_trade, snapshot},
      {&ep::option_snapshot_quote, snapshot},
      {&ep::option_snapshot_open_interest, snapshot},
      {&ep::option_snapshot_market_value, snapshot},
      {&ep::option_snapshot_greeks_implied_volatility, snapshot},
      {&ep::option_snapshot_greeks_all, snapshot},
      {&ep::option_snapshot_greeks_first_order, snapshot},
      {&ep::option_snapshot_greeks_second_order, snapshot},
      {&ep::option_snapshot_greeks_third_order, snapshot},
      // Dates before the second expiration ...
      {&ep::option_history_eod,
       "0a 1b " + kContract + " 12 08 '20240101' 1a 08 '20240301' 22 08 '20250117'"},
      {&ep::option_history_ohlc, day + " 22 05 '60000'"},
      {&ep::option_history_trade, day},
      {&ep::option_history_quote, day_interval},
      {&ep::option_history_trade_quote, day},
      {&ep::option_history_open_interest, day},
      // ... and here the second expiration before the dates.
      {&ep::option_history_greeks_eod,
       "0a 1b " + kContract + " 12 08 '20250117' 1a 08 '20240101' 22 08 '20240301'"},
      {&ep::option_history_greeks_all, day_interval},
      {&ep::option_history_trade_greeks_all, day},
      {&ep::option_history_greeks_first_order, day_interval},
      {&ep::option_history_trade_greeks_first_order, day},
      {&ep::option_history_greeks_second_order, day_interval},
      {&ep::option_history_trade_greeks_second_order, day},
      {&ep::option_history_greeks_third_order, day_interval},
      {&ep::option_history_trade_greeks_third_order, day},
      {&ep::option_history_greeks_implied_volatility, day_interval},
      {&ep::option_history_trade_greeks_implied_volatility, day},
      {&ep::option_at_time_trade, "0a 1b " + kContract +
                                      " 12 08 '20240101' 1a 08 '20240301' 22 08 '34200000'"
                                      " 2a 08 '20250117'"},
      {&ep::option_at_time_quote, "0a 1b " + kContract +
                                      " 12 08 '20240101' 1a 08 '20240301' 22 08 '34200000'"
                                      " 2a 08 '20250117'"},

      {&ep::index_list_symbols, ""},
      {&ep::index_list_dates, "0a 04 'AAPL'"},
      {&ep::index_snapshot_ohlc, symbols},
      {&ep::index_snapshot_price, symbols},
      {&ep::index_snapshot_market_value, symbols},
      {&ep::index_history_eod, eod},
      {&ep::index_history_ohlc, eod + " 22 05 '60000'"},
      // The date comes first here.
      {&ep::index_history_price, "0a 08 '20240105' 12 04 'AAPL' 2a 05 '60000'"},
      {&ep::index_at_time_price, at_time},

      {&ep::calendar_open_today, ""},
      {&ep::calendar_on_date, "0a 08 '20240105'"},
      {&ep::calendar_year, "0a 04 '2024'"},

      {&ep::interest_rate_history_eod, eod},
  };
  // The count check, together with the `seen` set below, makes the table cover every endpoint
  // exactly once; a duplicated entry would leave `seen` smaller.
  ASSERT_EQ(cases.size(), std::size(kAllEndpoints));
  std::set<std::string_view> seen;
  for (const LayoutCase& c : cases) {
    seen.insert(c.endpoint->name);
    // No argument is changed here, so each endpoint gets the texts from kTexts and the default
    // symbol list.
    EXPECT_EQ(Hex(EncodeQuery(*c.endpoint)), Hex(Bytes(c.expected))) << c.endpoint->name;
  }
  EXPECT_EQ(seen.size(), std::size(kAllEndpoints));
}

// For each of these endpoints the query has no fields, and the request ends with field 2's key and
// a zero length. The request is then 2 + 83 + 2 bytes.
TEST(RequestTest, QueryWithoutFieldsIsStillSent) {
  for (const Endpoint* endpoint : {&ep::stock_list_symbols, &ep::option_list_symbols,
                                   &ep::index_list_symbols, &ep::calendar_open_today}) {
    std::string request = Encode(*endpoint, Call(*endpoint, {}));
    EXPECT_EQ(Hex(request.substr(request.size() - 2)), "12 00") << endpoint->name;
    EXPECT_EQ(request.size(), 2 + kHeader.size() + 2) << endpoint->name;
  }
}

struct EdgeCase {
  const Endpoint* endpoint;
  std::map<std::string_view, std::string_view> changed;
  std::string expected;
};

TEST(RequestTest, EmptyAndUncheckedTexts) {
  // A plain string field with an empty text is not written at all. An optional field (strike,
  // right, the dates) is written as its key and 00, because SetString marks it present. So a
  // contract with all four arguments empty is "0a 04 1a 00 22 00": two 2-byte empty fields.
  const std::vector<EdgeCase> cases = {
      // An empty plain field is left out entirely.
      {&ep::stock_history_ohlc, {{"interval", ""}}, "0a 04 'AAPL' 12 08 '20240105'"},
      {&ep::stock_history_quote, {{"interval", ""}}, "0a 04 'AAPL' 12 08 '20240105'"},
      {&ep::option_history_ohlc,
       {{"interval", ""}},
       "0a 1b " + kContract + " 12 08 '20240105' 1a 08 '20250117'"},
      {&ep::option_history_greeks_all,
       {{"interval", ""}},
       "0a 1b " + kContract + " 12 08 '20240105' 1a 08 '20250117'"},
      {&ep::index_history_ohlc,
       {{"interval", ""}},
       "0a 04 'AAPL' 12 08 '20240101' 1a 08 '20240301'"},
      {&ep::index_history_price, {{"interval", ""}}, "0a 08 '20240105' 12 04 'AAPL'"},
      {&ep::stock_at_time_quote,
       {{"time_of_day", ""}},
       "0a 04 'AAPL' 12 08 '20240101' 1a 08 '20240301'"},
      {&ep::index_at_time_price,
       {{"time_of_day", ""}},
       "0a 04 'AAPL' 12 08 '20240101' 1a 08 '20240301'"},
      {&ep::option_at_time_trade,
       {{"time_of_day", ""}},
       "0a 1b " + kContract + " 12 08 '20240101' 1a 08 '20240301' 2a 08 '20250117'"},
      {&ep::stock_list_dates, {{"request_type", ""}}, "12 04 'AAPL'"},
      {&ep::option_list_contracts, {{"request_type", ""}}, "12 04 'AAPL' 1a 08 '20240105'"},
      {&ep::option_list_dates, {{"request_type", ""}}, "12 1b " + kContract + " 1a 08 '20250117'"},
      {&ep::calendar_year, {{"year", ""}}, ""},

      // An empty expiration is left out inside and beside the contract; the other fields keep
      // their numbers.
      {&ep::option_snapshot_quote, {{"expiration", ""}}, "0a 11 " + kContractNoExpiration},
      {&ep::option_list_dates,
       {{"expiration", ""}},
       "0a 05 'trade' 12 11 " + kContractNoExpiration},
      {&ep::option_history_greeks_eod,
       {{"expiration", ""}},
       "0a 11 " + kContractNoExpiration + " 1a 08 '20240101' 22 08 '20240301'"},
      {&ep::option_at_time_quote,
       {{"expiration", ""}},
       "0a 11 " + kContractNoExpiration + " 12 08 '20240101' 1a 08 '20240301' 22 08 '34200000'"},
      {&ep::option_list_strikes, {{"expiration", ""}}, "0a 04 'AAPL'"},

      // An empty strike or right is still written: key and 00.
      {&ep::option_snapshot_trade,
       {{"strike", ""}, {"right", ""}},
       "0a 14 0a 04 'AAPL' 12 08 '20250117' 1a 00 22 00 12 08 '20250117'"},
      {&ep::option_history_trade_greeks_all,
       {{"symbol", ""}, {"expiration", ""}, {"strike", ""}, {"right", ""}},
       "0a 04 1a 00 22 00 12 08 '20240105'"},
      {&ep::option_snapshot_greeks_all,
       {{"symbol", ""}, {"expiration", ""}, {"strike", ""}, {"right", ""}},
       "0a 04 1a 00 22 00"},

      // An empty symbol: left out of a plain field and of the contract, one empty element of a
      // list field.
      {&ep::stock_history_eod, {{"symbol", ""}}, "12 08 '20240101' 1a 08 '20240301'"},
      {&ep::index_history_price, {{"symbol", ""}}, "0a 08 '20240105' 2a 05 '60000'"},
      {&ep::option_history_eod,
       {{"symbol", ""}},
       "0a 15 12 08 '20250117' 1a 06 '150000' 22 01 'C'"
       " 12 08 '20240101' 1a 08 '20240301' 22 08 '20250117'"},
      {&ep::stock_list_dates, {{"symbol", ""}}, "0a 05 'trade' 12 00"},
      {&ep::option_list_expirations, {{"symbol", ""}}, "0a 00"},
      {&ep::index_list_dates, {{"symbol", ""}}, "0a 00"},
      {&ep::option_list_contracts, {{"symbol", ""}}, "0a 05 'trade' 12 00 1a 08 '20240105'"},

      // An optional date field is set whenever the endpoint has the argument.
      {&ep::stock_history_trade, {{"date", ""}}, "0a 04 'AAPL' 12 00"},
      {&ep::stock_history_ohlc, {{"date", ""}}, "0a 04 'AAPL' 12 00 1a 05 '60000'"},
      {&ep::stock_history_ohlc_range,
       {{"start_date", ""}, {"end_date", ""}},
       "0a 04 'AAPL' 1a 05 '60000' 3a 00 42 00"},
      {&ep::index_history_price, {{"date", ""}}, "0a 00 12 04 'AAPL' 2a 05 '60000'"},

      // Nothing is examined or changed on the way out.
      {&ep::option_snapshot_ohlc,
       {{"expiration", "2025-01-17"}, {"right", "call"}},
       "0a 20 0a 04 'AAPL' 12 0a '2025-01-17' 1a 06 '150000' 22 04 'call' 12 0a '2025-01-17'"},
      {&ep::stock_history_quote,
       {{"symbol", " aapl "}, {"interval", "1m"}},
       "0a 06 ' aapl ' 12 08 '20240105' 1a 02 '1m'"},
      {&ep::calendar_on_date, {{"date", "2024-01-05"}}, "0a 0a '2024-01-05'"},
  };
  // The text built from `changed` is used only in the failure message, to show which arguments a
  // case replaced.
  for (const EdgeCase& c : cases) {
    std::string changed;
    for (const auto& [name, text] : c.changed)
      changed += std::string(name) + "='" + std::string(text) + "' ";
    EXPECT_EQ(Hex(EncodeQuery(*c.endpoint, c.changed)), Hex(Bytes(c.expected)))
        << c.endpoint->name << " " << changed;
  }
}

// A list field gets one element per text, in order: duplicates, case and spaces are kept, and an
// empty text is still an element ("0a 00").
TEST(RequestTest, SymbolListsTravelAsGiven) {
  struct Case {
    std::vector<std::string> symbols;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{""}, "0a 00"},
      {{"msft", " SPY", "msft", ""}, "0a 04 'msft' 0a 04 ' SPY' 0a 04 'msft' 0a 00"},
  };
  for (const Endpoint* endpoint : {&ep::stock_snapshot_quote, &ep::index_snapshot_price}) {
    for (const Case& c : cases) {
      Call call(*endpoint, {});
      call.symbols = c.symbols;
      std::string request = Encode(*endpoint, call);
      EXPECT_EQ(Hex(Split(request).query), Hex(Bytes(c.expected))) << endpoint->name;
      // With no symbols the query is empty, so the request ends with field 2's key and a zero
      // length.
      if (c.symbols.empty()) {
        EXPECT_EQ(Hex(request.substr(request.size() - 2)), "12 00");
      }
    }
  }
}

// A length of 127 (7f) fits in one varint byte; 128 needs two, 80 01.
TEST(RequestTest, LengthsCountBytes) {
  const std::string s127(127, 'x');
  const std::string s128(128, 'y');
  // 127 bytes still take a one-byte length, 128 need two.
  EXPECT_EQ(Hex(EncodeQuery(ep::stock_history_trade, {{"symbol", s127}})),
            Hex(Bytes("0a 7f") + s127 + Bytes("12 08 '20240105'")));
  EXPECT_EQ(Hex(EncodeQuery(ep::stock_history_trade, {{"symbol", s128}})),
            Hex(Bytes("0a 80 01") + s128 + Bytes("12 08 '20240105'")));

  // A long text inside the contract lengthens the contract and the query: 3 + 128 + 21 = 152
  // bytes of contract, 3 + 152 + 10 = 165 bytes of query.
  std::string request =
      Encode(ep::option_snapshot_ohlc, Call(ep::option_snapshot_ohlc, {{"symbol", s128}}));
  // The contract's 152 bytes are 0x18 + 128, written "98 01". The query's 165 bytes are 0x25 +
  // 128, written "a5 01". Each of these lengths takes one more byte than it would below 128.
  const std::string query = Bytes("0a 98 01 0a 80 01") + s128 +
                            Bytes("12 08 '20250117' 1a 06 '150000' 22 01 'C' 12 08 '20250117'");
  EXPECT_EQ(Hex(request), Hex(Bytes("0a 53") + kHeader + Bytes("12 a5 01") + query));

  // "Zürich€" is 7 characters and 10 bytes.
  EXPECT_EQ(Hex(EncodeQuery(ep::calendar_year, {{"year", "Zürich€"}})),
            Hex(Bytes("0a 0a 'Zürich€'")));
}

// The table has 61 endpoints but only 60 distinct methods and paths, because
// stock_history_ohlc_range shares its method and path with stock_history_ohlc.
TEST(EndpointTableTest, NamesMethodsAndPaths) {
  ASSERT_EQ(std::size(kAllEndpoints), 61u);
  std::set<std::string_view> names, methods, paths;
  for (const Endpoint& endpoint : kAllEndpoints) {
    names.insert(endpoint.name);
    methods.insert(endpoint.method);
    paths.insert(endpoint.path);
    // The method, the path and the request type are all checked against the same word made from
    // the endpoint's name, so all three must agree with one another.
    const std::string word = MethodWord(endpoint.name);
    EXPECT_EQ(endpoint.method, "Get" + word);
    EXPECT_EQ(endpoint.path, "/BetaEndpoints.BetaVelmora/Get" + word);
    EXPECT_EQ(endpoint.request_type, "BetaEndpoints." + word + "Request");
  }
  EXPECT_EQ(names.size(), 61u);
  EXPECT_EQ(methods.size(), 60u);
  EXPECT_EQ(paths.size(), 60u);
  EXPECT_EQ(ep::stock_history_ohlc_range.path, "/BetaEndpoints.BetaVelmora/GetStockHistoryOhlc");
}

// Checks the parameter order, which callers must follow, since encode_request takes one argument
// per name in exactly this order.
TEST(EndpointTableTest, ArgumentsAndDates) {
  struct Case {
    const Endpoint* endpoint;
    std::vector<std::string_view> params;
  };
  const std::vector<Case> cases = {
      {&ep::stock_list_symbols, {}},
      {&ep::stock_list_dates, {"request_type", "symbol"}},
      {&ep::stock_snapshot_ohlc, {"symbols"}},
      {&ep::stock_history_ohlc_range, {"symbol", "start_date", "end_date", "interval"}},
      {&ep::index_history_price, {"symbol", "date", "interval"}},
      {&ep::option_at_time_quote,
       {"symbol", "expiration", "strike", "right", "start_date", "end_date", "time_of_day"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::vector<std::string_view>(c.endpoint->params.begin(), c.endpoint->params.end()),
              c.params)
        << c.endpoint->name;
  }
  // Only the three date names count as date parameters; an expiration and a year are dates in form
  // but are not checked as dates.
  EXPECT_TRUE(is_date_param("date"));
  EXPECT_TRUE(is_date_param("start_date"));
  EXPECT_TRUE(is_date_param("end_date"));
  EXPECT_FALSE(is_date_param("expiration"));
  EXPECT_FALSE(is_date_param("year"));
}

// encode_request fills fields 1 and 2 by number without checking them. This test is what keeps
// that safe: each request type has exactly those two fields, the header type at 1 and the matching
// query type at 2.
TEST(EndpointTableTest, EveryRowMatchesTheCompiledSchema) {
  using google::protobuf::DescriptorPool;
  using google::protobuf::FieldDescriptor;
  const DescriptorPool& pool = *DescriptorPool::generated_pool();
  const google::protobuf::ServiceDescriptor* service =
      pool.FindServiceByName(std::string(kService));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->method_count(), 60);
  for (const Endpoint& endpoint : kAllEndpoints) {
    SCOPED_TRACE(endpoint.name);
    const google::protobuf::Descriptor* request =
        pool.FindMessageTypeByName(std::string(endpoint.request_type));
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(request->field_count(), 2);
    const FieldDescriptor* info = request->FindFieldByNumber(1);
    const FieldDescriptor* params = request->FindFieldByNumber(2);
    ASSERT_TRUE(info != nullptr && params != nullptr);
    EXPECT_EQ(info->name(), "query_info");
    EXPECT_EQ(info->message_type()->full_name(), "BetaEndpoints.QueryInfo");
    EXPECT_EQ(params->name(), "params");
    // Each query type's name is the request type's name with "Query" appended.
    EXPECT_EQ(params->message_type()->full_name(), std::string(endpoint.request_type) + "Query");

    const google::protobuf::MethodDescriptor* method =
        service->FindMethodByName(std::string(endpoint.method));
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->input_type(), request);
    EXPECT_EQ(method->output_type()->full_name(), "endpoints.ResponseData");
    // Every method streams its answer from the server and takes a single request, which is what
    // the cursor's answer stream expects.
    EXPECT_TRUE(method->server_streaming());
    EXPECT_FALSE(method->client_streaming());
  }
}

}  // namespace
}  // namespace kestrix::direct
