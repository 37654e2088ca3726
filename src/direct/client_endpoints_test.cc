// Copyright (c) Kestrix developers.
//
// The endpoint operations of DirectClient end to end against a fake KORA server: one row per kind
// of endpoint, checking the path and request the server received, the records returned, the date
// checks and the request semaphore.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decode/parsers.h"
#include "decode/zstd_state.h"
#include "direct/client.h"
#include "direct/request.h"
#include "testing/decode_test_peers.h"
#include "testing/direct_test_peers.h"
#include "testing/fake_kora.h"
#include "testing/in_child.h"
#include "testing/kora_chunks.h"
#include "testing/log_capture.h"
#include "testing/loopback_session.h"

namespace kestrix::direct {
namespace {

using testing::MakeTable;
using testing::NumberCell;
using testing::PriceCell;
using testing::TextCell;

// The query of a recorded request, as one line of protobuf text ("symbol: \"AAPL\" ...").
std::string QueryText(const Endpoint& endpoint, const std::string& body) {
  // Looks up the request message by the endpoint's request_type name in the generated pool, so any
  // endpoint's body can be parsed without naming its C++ type; each failed step returns a marker
  // string instead, so a mismatch shows up as a failed comparison rather than a crash.
  const auto* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
      std::string(endpoint.request_type));
  if (type == nullptr) return "<unknown request type>";
  std::unique_ptr<google::protobuf::Message> request(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
  if (!request->ParseFromString(body)) return "<unparsable>";
  // Only the "params" submessage is compared; the query_info header is left out here and checked
  // on its own in EveryRequestCarriesTheSessionHeader.
  const auto* params = type->FindFieldByName("params");
  const auto* reflection = request->GetReflection();
  if (!reflection->HasField(*request, params)) return "<no params>";
  // ShortDebugString prints the message on one line, which is why every expected query in
  // KindCases is a single line of protobuf text.
  return reflection->GetMessage(*request, params).ShortDebugString();
}

template <typename T>
std::string Join(const std::vector<T>& items, const std::function<std::string(const T&)>& show) {
  std::string out;
  // A bar goes before an item only once something has been written, so "AAPL", "", "AAPL" shows as
  // "AAPL||AAPL", with the empty text kept between two bars.
  for (const T& item : items) out += (out.empty() ? "" : "|") + show(item);
  return out;
}

// Calls one endpoint and shows its result as text, or the error's text.
using Call = std::function<std::string(const DirectClient&)>;

template <typename T>
std::string Show(Result<std::vector<T>> result, std::function<std::string(const T&)> show) {
  // An error and a result are told apart by the "error: " prefix; an empty vector shows as "[]",
  // which EmptyAnswersAreEmptyResults and the unchecked-date case rely on.
  if (!result.ok()) return "error: " + result.error().text();
  return "[" + Join<T>(*result, show) + "]";
}

std::string ShowTexts(Result<std::vector<std::string>> result) {
  // Texts are shown as they are, with no quoting, so a list result reads like the list cases'
  // expected strings.
  return Show<std::string>(std::move(result), [](const std::string& s) { return s; });
}

using EndpointsTest = testing::ConnectedClientFixture;

struct KindCase {
  const char* kind;
  // A reference to one of the namespace-scope endpoints objects, which outlive every case built
  // from them.
  const Endpoint& endpoint;
  Call call;
  std::string query;              // the request's query as protobuf text
  ::endpoints::DataTable answer;  // scripted table
  std::string records;            // the result shown as text
};

// One case per kind of endpoint row. Each holds the call, the query the server must receive, a
// scripted answer and the expected records, so each test can run the same list of cases.
std::vector<KindCase> KindCases() {
  // Static so the captureless lambda below can name it. It holds an empty symbol, one with lower
  // case and a trailing space, and a duplicate; the expected query shows all four sent as given,
  // in order, with no trimming or removal of duplicates.
  static const std::vector<std::string> kSymbols = {"AAPL", "", "aapl ", "AAPL"};
  // In the first case the rows whose symbol cell is a number or is missing are dropped by
  // TextColumn, while the empty text is kept: five rows give three texts, "[AAPL||AAPL]".
  return {
      {"list without arguments", endpoints::stock_list_symbols,
       [](const DirectClient& c) { return ShowTexts(c.stock_list_symbols()); }, "",
       MakeTable({"root", "symbol"}, {{TextCell("x"), TextCell("AAPL")},
                                      {TextCell("x"), NumberCell(7)},
                                      {TextCell("x")},
                                      {TextCell("x"), TextCell("")},
                                      {TextCell("x"), TextCell("AAPL")}}),
       "[AAPL||AAPL]"},
      {"list with arguments", endpoints::option_list_strikes,
       [](const DirectClient& c) { return ShowTexts(c.option_list_strikes("SPY", "20240119")); },
       R"(symbol: "SPY" expiration: "20240119")",
       MakeTable({"strike"}, {{TextCell("470000")}, {TextCell("475000")}}), "[470000|475000]"},
      {"snapshot with symbols", endpoints::stock_snapshot_quote,
       [](const DirectClient& c) {
         // Shows each quote as ms_of_day:bid:ask.
         return Show<types::QuoteTick>(c.stock_snapshot_quote(kSymbols), [](const auto& t) {
           return std::to_string(t.ms_of_day) + ":" + std::to_string(t.bid) + ":" +
                  std::to_string(t.ask);
         });
       },
       R"(symbols: "AAPL" symbols: "" symbols: "aapl " symbols: "AAPL")",
       MakeTable({"ms_of_day", "bid", "ask"},
                 {{NumberCell(1), PriceCell(100, 8), PriceCell(101, 8)},
                  {NumberCell(2), PriceCell(200, 8), PriceCell(201, 8)}}),
       "[1:100:101|2:200:201]"},
      {"history", endpoints::stock_history_eod,
       [](const DirectClient& c) {
         // One end-of-day row, inside the requested range, shown as date:close.
         return Show<types::EodTick>(
             c.stock_history_eod("AAPL", "20240101", "20240131"),
             [](const auto& t) { return std::to_string(t.date) + ":" + std::to_string(t.close); });
       },
       R"(symbol: "AAPL" start_date: "20240101" end_date: "20240131")",
       MakeTable({"date", "close"}, {{NumberCell(20240102), PriceCell(18500, 8)}}),
       "[20240102:18500]"},
      {"one-day history sharing a method", endpoints::stock_history_ohlc,
       [](const DirectClient& c) {
         // The interval is passed as text and appears in the query as the string "60000", next to
         // the single date.
         return Show<types::OhlcTick>(c.stock_history_ohlc("AAPL", "20240102", "60000"),
                                      [](const auto& t) { return std::to_string(t.open); });
       },
       R"(symbol: "AAPL" date: "20240102" interval: "60000")",
       MakeTable({"ms_of_day", "open"}, {{NumberCell(34200000), PriceCell(5, 8)}}), "[5]"},
      {"at a time of day", endpoints::stock_at_time_trade,
       [](const DirectClient& c) {
         // The time of day is not a date parameter, so "09:30:00.000" goes into the query as given
         // and is never run through the date check.
         return Show<types::TradeTick>(
             c.stock_at_time_trade("AAPL", "20240101", "20240105", "09:30:00.000"),
             [](const auto& t) {
               return std::to_string(t.ms_of_day) + ":" + std::to_string(t.price);
             });
       },
       R"(symbol: "AAPL" start_date: "20240101" end_date: "20240105" time_of_day: "09:30:00.000")",
       MakeTable({"ms_of_day", "price"}, {{NumberCell(34200000), PriceCell(18000, 8)}}),
       "[34200000:18000]"},
      {"option contract", endpoints::option_history_trade,
       [](const DirectClient& c) {
         // The expected query nests symbol, expiration, strike and right in contract_spec and
         // repeats the expiration at the top level next to the date.
         return Show<types::TradeTick>(
             c.option_history_trade("SPY", "20240119", "470000", "C", "20240102"),
             [](const auto& t) { return std::to_string(t.price); });
       },
       R"(contract_spec { symbol: "SPY" expiration: "20240119" strike: "470000" right: "C" } )"
       R"(date: "20240102" expiration: "20240119")",
       MakeTable({"ms_of_day", "price"}, {{NumberCell(1), PriceCell(250, 8)}}), "[250]"},
      {"greeks", endpoints::option_history_greeks_all,
       [](const DirectClient& c) {
         // The second row has no delta cell but still yields a record, so for record endpoints a
         // short row is not dropped the way TextColumn drops one: two rows give "[3|4]".
         return Show<types::GreeksTick>(
             c.option_history_greeks_all("SPY", "20240119", "470000", "P", "20240102", "900000"),
             [](const auto& t) { return std::to_string(t.ms_of_day); });
       },
       R"(contract_spec { symbol: "SPY" expiration: "20240119" strike: "470000" right: "P" } )"
       R"(date: "20240102" expiration: "20240119" interval: "900000")",
       MakeTable({"ms_of_day", "delta"}, {{NumberCell(3), NumberCell(0)}, {NumberCell(4)}}),
       "[3|4]"},
      {"calendar", endpoints::calendar_year,
       [](const DirectClient& c) {
         // is_open is shown as a number, 0 or 1.
         return Show<types::CalendarDay>(c.calendar_year("2024"), [](const auto& t) {
           return std::to_string(t.date) + ":" + std::to_string(t.is_open);
         });
       },
       R"(year: "2024")",
       MakeTable({"date", "is_open"},
                 {{NumberCell(20240101), NumberCell(0)}, {NumberCell(20240102), NumberCell(1)}}),
       "[20240101:0|20240102:1]"},
  };
}

// Each kind is run against three framings of the same answer, and all three must give the same
// records, exactly one request with the expected path and query, and exactly one debug "gRPC
// request" event.
TEST_F(EndpointsTest, EachKindSendsItsRequestAndDecodesItsAnswer) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.kind);
    // The same answer in one chunk, and a row per chunk (headers in the first only), plain and
    // compressed.
    for (const auto& messages : {std::vector<std::string>{testing::PlainChunk(c.answer)},
                                 testing::ChunkTable(c.answer, {.plain_bytes = 1}),
                                 testing::ChunkTable(c.answer, {.plain_bytes = 1, .zstd = true})}) {
      // Scripts the answer for this endpoint's path before every call, so each framing is the one
      // actually served.
      kora_.Answer(std::string(c.endpoint.path), {.messages = messages});
      // The count is taken per call, so earlier cases and framings do not change what "one more
      // request" means.
      const size_t before = kora_.request_count();
      // A capture made per iteration sees only this call's events, so the single request event
      // below is not counted again from earlier framings.
      testing::LogCapture log;
      EXPECT_EQ(c.call(*client_), c.records);

      ASSERT_EQ(kora_.request_count(), before + 1);
      const testing::KoraRequest request = kora_.requests().back();
      EXPECT_EQ(request.path, c.endpoint.path);
      EXPECT_EQ(QueryText(c.endpoint, request.body), c.query);
      // One event per call, not per chunk, even when the answer comes one row per chunk.
      auto events = log.with_message("gRPC request");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, log::Level::kDebug);
      EXPECT_EQ(events[0].target, "kestrix::direct");
      EXPECT_EQ(events[0].fields["endpoint"], std::string(c.endpoint.name));
    }
  }
}

// The body must carry the client's own query_info, and it must be exactly what encode_request
// makes of the endpoint and its arguments in parameter order, byte for byte.
TEST_F(EndpointsTest, EveryRequestCarriesTheSessionHeader) {
  EXPECT_EQ(ShowTexts(client_->stock_list_dates("trade", "")), "[]");
  BetaEndpoints::StockListDatesRequest request;
  ASSERT_TRUE(request.ParseFromString(kora_.requests().back().body));
  EXPECT_EQ(request.query_info().SerializeAsString(),
            DirectClientTestPeer::query_info(*client_).SerializeAsString());
  EXPECT_EQ(request.query_info().auth_token().session_uuid(),
            "0b7d4a1e-5c2f-4e8a-9d31-7f6e2b1c0a94");
  // The request is exactly what the encoder makes of the endpoint and its arguments, in order.
  const std::string_view kArgs[] = {"trade", ""};
  // Each Arg holds a string_view, and the array turns into the span that encode_request takes.
  const Arg args[] = {kArgs[0], kArgs[1]};
  EXPECT_EQ(kora_.requests().back().body,
            encode_request(endpoints::stock_list_dates, DirectClientTestPeer::query_info(*client_),
                           args));
}

// Both an answer with no messages at all and a chunk with headers but no rows give an empty
// result, not an error, for every kind.
TEST_F(EndpointsTest, EmptyAnswersAreEmptyResults) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.kind);
    kora_.Answer(std::string(c.endpoint.path), {});
    EXPECT_EQ(c.call(*client_), "[]");
    // The headers are copied from the case's own answer, so the decoder finds the columns it needs
    // and the empty result comes only from there being no rows.
    kora_.Answer(
        std::string(c.endpoint.path),
        {.messages = {testing::PlainChunk(MakeTable(
             {std::vector<std::string>(c.answer.headers().begin(), c.answer.headers().end())},
             {}))}});
    EXPECT_EQ(c.call(*client_), "[]");
  }
}

// When several dates are bad, only the first in parameter order is named. The call then ends
// before anything is logged or sent, and the permit is untouched.
TEST_F(EndpointsTest, FirstBadDateWinsAndNothingIsSent) {
  struct Case {
    Call call;
    std::string date;
  };
  // An empty date in a case means that no date should be rejected; the call is expected to go
  // through.
  const Case cases[] = {
      {[](const DirectClient& c) { return ShowTexts(c.option_list_strikes("SPY", "2024-01-19")); },
       ""},  // an expiration is no date: it is never checked
      {[](const DirectClient& c) {
         // A date with dashes is rejected even though its digits form a valid date.
         return Show<types::TradeTick>(c.stock_history_trade("AAPL", "2024-01-02"),
                                       [](const auto&) { return std::string(); });
       },
       "2024-01-02"},
      {[](const DirectClient& c) {
         // Seven digits for the start date are rejected; "bad" for the end date is never reached,
         // because the check stops at the first failure.
         return Show<types::TradeTick>(c.stock_at_time_trade("AAPL", "2024011", "bad", "x"),
                                       [](const auto&) { return std::string(); });
       },
       "2024011"},
      {[](const DirectClient& c) {
         // The start date is valid, so the nine-digit end date is the one reported; the empty time
         // of day is not checked.
         return Show<types::TradeTick>(c.stock_at_time_trade("AAPL", "20240101", "202401051", ""),
                                       [](const auto&) { return std::string(); });
       },
       "202401051"},
      {[](const DirectClient& c) {
         // The dashed expiration is not a date parameter and passes; the end date with a leading
         // space is rejected, so the check trims nothing.
         return Show<types::EodTick>(
             c.option_history_eod("SPY", "2024-01-19", "1", "C", "20240101", " 20240105"),
             [](const auto&) { return std::string(); });
       },
       " 20240105"},
      {[](const DirectClient& c) {
         // Non-ASCII bytes in place of the first digit are rejected, even though the rest of the
         // text is digits.
         return Show<types::CalendarDay>(c.calendar_on_date("\xef\xbc\x92"
                                                            "0240101"),
                                         [](const auto&) { return std::string(); });
       },
       "\xef\xbc\x92"
       "0240101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const size_t before = kora_.request_count();
    testing::LogCapture log;
    const std::string shown = c.call(*client_);
    // The first case's call reaches the server, one request is counted, and the empty answer gives
    // "[]".
    if (c.date.empty()) {
      EXPECT_EQ(shown, "[]");
      EXPECT_EQ(kora_.request_count(), before + 1);
      continue;
    }
    // The whole error text is fixed: kind, the rejected text in quotes and the expected format.
    EXPECT_EQ(shown, "error: Configuration error: invalid date '" + c.date +
                         "': expected YYYYMMDD format (8 digits)");
    EXPECT_EQ(kora_.request_count(), before);
    EXPECT_TRUE(log.with_message("gRPC request").empty());
    // The check runs before Acquire, so the fixture's single permit must still be free.
    EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
  }
}

// Each kind of failed stream must give an error with the expected start and hand the permit back;
// a good compressed answer afterwards must still decode.
TEST_F(EndpointsTest, FailuresReleaseThePermit) {
  const std::string path(endpoints::stock_history_trade.path);
  const auto rows = MakeTable({"ms_of_day", "price"}, {{NumberCell(1), PriceCell(1, 8)}});
  ::endpoints::ResponseData bad_zstd;
  // Bytes marked as Zstd that cannot be decompressed, so the failure comes from decoding rather
  // than from the gRPC status.
  bad_zstd.set_compressed_data("junk");
  bad_zstd.mutable_compression_description()->set_algo(::endpoints::Zstd);
  struct Case {
    const char* name;
    testing::KoraAnswer answer;
    std::string error;  // its start
  };
  const Case cases[] = {
      {"status before any chunk",
       {.code = 5, .message = "no such symbol"},
       "gRPC status: code: 'Some requested entity was not found', message: \"no such symbol\""},
      {"status after chunks",
       {.messages = {testing::PlainChunk(rows)}, .code = 13},
       "gRPC status: code: 'Internal error'"},
      {"chunk that does not decompress",
       {.messages = {bad_zstd.SerializeAsString()}},
       "Decompression failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kora_.Answer(path, c.answer);
    Result<std::vector<types::TradeTick>> ticks = client_->stock_history_trade("AAPL", "20240102");
    ASSERT_FALSE(ticks.ok());
    // Only the start of the error is compared, because the text after it, such as the
    // decompressor's detail, is not pinned down here.
    EXPECT_EQ(ticks.error().text().substr(0, c.error.size()), c.error);
    EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
  }
  // After the failed decompression, a valid compressed chunk must still decode to its one row.
  kora_.Answer(path, {.messages = {testing::ZstdChunk(rows)}});
  Result<std::vector<types::TradeTick>> ticks = client_->stock_history_trade("AAPL", "20240102");
  ASSERT_TRUE(ticks.ok()) << ticks.error();
  EXPECT_EQ(ticks->size(), 1u);
}

// With one permit, a second call logs its request but sends nothing until the first call's answer
// ends. AnswerOnce queues the two answers in order, so each call gets its own.
TEST_F(EndpointsTest, SecondCallWaitsForTheOnlyPermit) {
  const std::string path(endpoints::stock_list_symbols.path);
  auto gate = std::make_shared<testing::Gate>();
  const auto table = MakeTable({"symbol"}, {{TextCell("FIRST")}});
  kora_.AnswerOnce(path, {.messages = {testing::PlainChunk(table)}, .hold = gate});
  kora_.AnswerOnce(
      path, {.messages = {testing::PlainChunk(MakeTable({"symbol"}, {{TextCell("SECOND")}}))}});

  std::string first, second;
  std::thread a([&] { first = ShowTexts(client_->stock_list_symbols()); });
  // Waits until the first call's request has reached the server, so that call holds the permit
  // before the second starts.
  kora_.WaitForRequests(1);
  // The capture starts after the first call has logged, so the single event it sees belongs to the
  // waiting call.
  testing::LogCapture log;
  std::thread b([&] { second = ShowTexts(client_->stock_list_symbols()); });
  while (DirectClientTestPeer::waiting(*client_) < 1) std::this_thread::yield();
  // The waiting call has logged its request but sent nothing.
  EXPECT_EQ(log.with_message("gRPC request").size(), 1u);
  EXPECT_EQ(kora_.request_count(), 1u);
  // Releasing the held answer lets the first call finish and give back its permit, which the
  // waiting call then takes.
  gate->Open();
  a.join();
  b.join();
  EXPECT_EQ(first, "[FIRST]");
  EXPECT_EQ(second, "[SECOND]");
  EXPECT_EQ(kora_.request_count(), 2u);
  EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
}

// Every log event but the request's, as text, in order.
std::vector<std::string> DecodeEvents(const testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const testing::CapturedEvent& e : log.events()) {
    if (e.message == "gRPC request") continue;
    std::string line = e.message;
    // field_order keeps the fields in the order they were logged, so events that differ only in
    // field order compare unequal.
    for (const std::string& name : e.field_order) line += " " + name + "=" + e.fields.at(name);
    out.push_back(line);
  }
  return out;
}

// Every trade field the cases set or leave default, so a record built from a missing column still
// shows a difference.
std::string ShowTrade(const types::TradeTick& t) {
  return std::to_string(t.ms_of_day) + ":" + std::to_string(t.price) + ":" +
         std::to_string(t.price_type) + ":" + std::to_string(t.size) + ":" + std::to_string(t.date);
}

// The straightforward way, to compare the cursor with: the whole answer of a trade history merged
// into one table, then one parse.
Result<std::vector<types::TradeTick>> MergedTrades(const DirectClient& client) {
  // Sends the request through the stub and merges the whole stream into one table, without the
  // semaphore or a cancellation, then parses it once; this is the reference the cursor must match.
  const Endpoint& endpoint = endpoints::stock_history_trade;
  const Arg args[] = {std::string_view("AAPL"), std::string_view("20240102")};
  Result<decode::DataTable> table =
      DirectClientTestPeer::collect_stream(DirectClientTestPeer::stub(client).Call(
          endpoint.path, encode_request(endpoint, DirectClientTestPeer::query_info(client), args)));
  if (!table.ok()) return std::move(table).error();
  return decode::parse_trade_ticks(*table);
}

// Reads a cursor to its end: the batches, each of which must not be empty, or the error.
template <typename Record>
Result<std::vector<std::vector<Record>>> Batches(RecordCursor<Record> cursor) {
  // A batch that fails ends the reading and the batches already read are dropped; an empty batch
  // marks the end, so a cursor must never give an empty batch before then.
  std::vector<std::vector<Record>> batches;
  for (;;) {
    Result<std::vector<Record>> batch = cursor.Next();
    if (!batch.ok()) return std::move(batch).error();
    if (batch->empty()) break;
    batches.push_back(std::move(batch).value());
  }
  // Over is over.
  Result<std::vector<Record>> again = cursor.Next();
  EXPECT_TRUE(again.ok() && again->empty());
  return batches;
}

// For each stream shape and at two log levels, the cursor's batches joined together, its decode
// events and the plain operation must all match the merged table, and the number of batches must
// match each case.
TEST_F(EndpointsTest, CursorGivesTheRecordsAndEventsOfTheMergedTable) {
  const std::string path(endpoints::stock_history_trade.path);
  // No price_type, sequence or date column: their warnings come once per call, not per chunk.
  const auto headers = MakeTable({"ms_of_day", "price", "size"}, {});
  // Rows with no headers; the second row's price is text.
  const auto rows_1_2 = MakeTable({}, {{NumberCell(1), PriceCell(10, 8), NumberCell(5)},
                                       {NumberCell(2), TextCell("x"), NumberCell(6)}});
  // Headers and a row, with a price whose scale differs from the first rows'.
  const auto headers_3 =
      MakeTable({"ms_of_day", "price", "size"}, {{NumberCell(3), PriceCell(30, 7), NumberCell(7)}});
  // Reordered headers; because later headers are ignored, this row is read in the first headers'
  // column order.
  const auto other_headers_4 =
      MakeTable({"size", "price", "ms_of_day"}, {{NumberCell(4), PriceCell(40, 6), NumberCell(8)}});
  // A chunk without a price column, followed by headers_3.
  const auto no_price = MakeTable({"ms_of_day", "size"}, {{NumberCell(1), NumberCell(2)}});
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    size_t batches;  // given by the cursor: one per chunk with records, the waiting rows' with
                     // the chunk that brings the first headers, one at the end for rows without
  };
  // Batch counts traced: headers then two row chunks give 2; two row chunks waiting for headers_3
  // come out with it as 1; three chunks with rows give 3; an empty stream, a missing price column
  // and rows that never get headers give 0.
  const Case cases[] = {
      {"empty stream", {}, 0},
      {"headers first, rows later",
       {testing::PlainChunk(headers), testing::PlainChunk(rows_1_2), testing::ZstdChunk(rows_1_2)},
       2},
      {"rows before the first headers wait for them",
       {testing::PlainChunk(rows_1_2), testing::ZstdChunk(rows_1_2),
        testing::PlainChunk(headers_3)},
       1},
      {"later headers are ignored",
       {testing::PlainChunk(headers_3), testing::PlainChunk(other_headers_4),
        testing::PlainChunk(rows_1_2)},
       3},
      {"a required column missing",
       {testing::PlainChunk(no_price), testing::PlainChunk(headers_3)},
       0},
      {"no headers at all", {testing::PlainChunk(rows_1_2)}, 0},
  };
  // At the trace level a chunk's rows wait for it to decode; below it, they are parsed as they
  // decode.
  for (const log::Level level : {log::Level::kTrace, log::Level::kDebug}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (level == log::Level::kTrace ? ", trace" : ", debug"));
      kora_.Answer(path, {.messages = c.messages});
      testing::LogCapture merged_log(level);
      const std::string merged = Show<types::TradeTick>(MergedTrades(*client_), ShowTrade);
      const std::vector<std::string> merged_events = DecodeEvents(merged_log);

      testing::LogCapture cursor_log(level);
      // A missing column or rows that never get headers still give an ok result here, with no
      // records, as in the merged table.
      Result<std::vector<std::vector<types::TradeTick>>> batches =
          Batches(client_->stock_history_trade_cursor("AAPL", "20240102"));
      ASSERT_TRUE(batches.ok()) << batches.error();
      std::vector<types::TradeTick> records;
      for (const auto& batch : *batches) records.insert(records.end(), batch.begin(), batch.end());
      EXPECT_EQ(Show<types::TradeTick>(std::move(records), ShowTrade), merged);
      // The events must match in content and in order, so a warning about a missing column comes
      // once per call even when the answer has several chunks.
      EXPECT_EQ(DecodeEvents(cursor_log), merged_events);
      EXPECT_EQ(batches->size(), c.batches);
      EXPECT_EQ(cursor_log.with_message("gRPC request").size(), 1u);

      // The plain operation collects the cursor.
      testing::LogCapture plain_log(level);
      // The plain operation goes through the same cursor, so it must give the same records and the
      // same events.
      EXPECT_EQ(Show<types::TradeTick>(client_->stock_history_trade("AAPL", "20240102"), ShowTrade),
                merged);
      EXPECT_EQ(DecodeEvents(plain_log), merged_events);
    }
  }
}

// A call cancelled while its answer is held ends with gRPC's CANCELLED status and gives its
// permit back; so does one cancelled while it waits for that permit, without sending anything.
TEST_F(EndpointsTest, CancellingEndsACallUnderWayOrQueued) {
  // A text call merges its answer; a record call reads it through its cursor.
  struct Case {
    // One list endpoint, which goes through run, and one record endpoint, which goes through open
    // and Collect.
    const Endpoint& endpoint;
    ::endpoints::DataTable table;
    std::function<Result<void>(const DirectClient&, const Cancellation*)> call;
  };
  const Case cases[] = {
      {endpoints::stock_list_symbols, MakeTable({"symbol"}, {{TextCell("LATE")}}),
       [](const DirectClient& client, const Cancellation* cancel) -> Result<void> {
         Result<std::vector<std::string>> texts = client.stock_list_symbols(cancel);
         if (!texts.ok()) return std::move(texts).error();
         return {};
       }},
      {endpoints::stock_history_trade,
       MakeTable({"ms_of_day", "price"}, {{NumberCell(1), PriceCell(1, 8)}}),
       [](const DirectClient& client, const Cancellation* cancel) -> Result<void> {
         Result<std::vector<types::TradeTick>> ticks =
             client.stock_history_trade("AAPL", "20240102", cancel);
         if (!ticks.ok()) return std::move(ticks).error();
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint.name);
    auto gate = std::make_shared<testing::Gate>();
    // The held answer keeps the first call under way until it is cancelled.
    kora_.Answer(std::string(c.endpoint.path),
                 {.messages = {testing::PlainChunk(c.table)}, .hold = gate});
    const size_t requests = kora_.request_count();

    Cancellation under_way, queued;
    // Both start as an error that is not CANCELLED, so a thread that never assigns its result
    // fails the text check below.
    Result<void> first = Error::NoData(), second = Error::NoData();
    std::thread a([&] { first = c.call(*client_, &under_way); });
    // Waits until the first call holds the permit and its request is at the server before the
    // second call queues.
    kora_.WaitForRequests(requests + 1);
    std::thread b([&] { second = c.call(*client_, &queued); });
    while (DirectClientTestPeer::waiting(*client_) < 1) std::this_thread::yield();
    // The queued call is cancelled while the first call still holds the permit, so its end cannot
    // come from a released permit; it gets the same CANCELLED status.
    queued.Cancel();
    b.join();
    // Cancelling the held stream ends the first call even though the server never answers.
    under_way.Cancel();
    a.join();
    for (const auto* result : {&first, &second}) {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error().text(),
                "gRPC status: code: 'The operation was cancelled', message: \"CANCELLED\"");
    }
    // The queued call never sent its request.
    EXPECT_EQ(kora_.request_count(), requests + 1);
    EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
    EXPECT_EQ(DirectClientTestPeer::waiting(*client_), 0u);
    // Releases the server's held answer once both calls have ended.
    gate->Open();
  }
}

// A cursor and the plain operation must fail with the same text as the merged table for each
// broken stream, and hand the permit back each time; a bad date fails with a configuration error
// before anything is sent.
TEST_F(EndpointsTest, CursorFailsLikeTheMergedTable) {
  const std::string path(endpoints::stock_history_trade.path);
  const auto rows = MakeTable({"ms_of_day", "price"}, {{NumberCell(1), PriceCell(1, 8)}});
  ::endpoints::ResponseData bad_zstd;
  bad_zstd.set_compressed_data("junk");
  bad_zstd.mutable_compression_description()->set_algo(::endpoints::Zstd);
  const testing::KoraAnswer answers[] = {
      {.code = 5, .message = "no such symbol"},
      {.messages = {testing::PlainChunk(rows), testing::PlainChunk(rows)}, .code = 13},
      {.messages = {testing::PlainChunk(rows), bad_zstd.SerializeAsString()}},
  };
  for (const testing::KoraAnswer& answer : answers) {
    kora_.Answer(path, answer);
    Result<std::vector<types::TradeTick>> merged = MergedTrades(*client_);
    ASSERT_FALSE(merged.ok());
    Result<std::vector<std::vector<types::TradeTick>>> batches =
        Batches(client_->stock_history_trade_cursor("AAPL", "20240102"));
    ASSERT_FALSE(batches.ok());
    EXPECT_EQ(batches.error().text(), merged.error().text());
    EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
    Result<std::vector<types::TradeTick>> plain = client_->stock_history_trade("AAPL", "20240102");
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().text(), merged.error().text());
    EXPECT_EQ(DirectClientTestPeer::permits_free(*client_), 1u);
  }
  // A bad date fails before anything is sent.
  const size_t before = kora_.request_count();
  // Four digits are not a date; the cursor carries the error, and its first Next returns it.
  Result<std::vector<std::vector<types::TradeTick>>> bad_date =
      Batches(client_->stock_history_trade_cursor("AAPL", "2024"));
  ASSERT_FALSE(bad_date.ok());
  EXPECT_EQ(bad_date.error().kind(), Error::Kind::kConfig);
  EXPECT_EQ(kora_.request_count(), before);
}

// A thread that decompressed a large chunk for a call does not keep its buffer once its part in
// the call ends: a whole call, of texts or of records, and each batch of a cursor, which may go to
// another thread before the next one.
TEST_F(EndpointsTest, ThreadsKeepNoLargeBufferOnceTheirPartInACallEnds) {
  // One cell makes the chunk's plain bytes need more buffer than a thread keeps.
  const std::string large(decode::ZstdState::kMaxKeptCapacity + 1, 'x');
  // One cell longer than kMaxKeptCapacity forces the decompressor's buffer past the size a thread
  // keeps.
  const std::string large_chunk = testing::ZstdChunk(MakeTable(
      {"symbol", "ms_of_day", "price"}, {{TextCell(large), NumberCell(1), PriceCell(10, 8)}}));
  // A chunk with no headers, read with the large chunk's headers; it gives the trade history its
  // second record.
  const std::string next_chunk =
      testing::ZstdChunk(MakeTable({}, {{TextCell("AAPL"), NumberCell(2), PriceCell(20, 8)}}));
  // The list call gives one text, the large symbol; the trade history gives two records, and the
  // cursor's first batch gives only the first chunk's record.
  kora_.Answer(std::string(endpoints::stock_list_symbols.path), {.messages = {large_chunk}});
  kora_.Answer(std::string(endpoints::stock_history_trade.path),
               {.messages = {large_chunk, next_chunk}});
  struct Case {
    const char* name;
    std::function<size_t(const DirectClient&)> part;  // the records or texts it gave
    size_t given;
  };
  const Case cases[] = {
      {"texts", [](const DirectClient& c) { return c.stock_list_symbols()->size(); }, 1},
      {"records",
       [](const DirectClient& c) { return c.stock_history_trade("AAPL", "20240102")->size(); }, 2},
      {"a cursor's first batch",
       [](const DirectClient& c) {
         RecordCursor<types::TradeTick> cursor = c.stock_history_trade_cursor("AAPL", "20240102");
         // The check runs while the cursor is still open, so the buffer must already be released
         // after a single batch, not when the call ends.
         const size_t given = cursor.Next()->size();
         EXPECT_LE(decode::ZstdStateTestPeer::capacity(), decode::ZstdState::kMaxKeptCapacity);
         return given;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.part(*client_), c.given);
    // Ensures the thread did create decompression state, so the capacity check after it is not
    // trivially met.
    ASSERT_NE(decode::ZstdStateTestPeer::IfCreated(), nullptr);
    EXPECT_LE(decode::ZstdStateTestPeer::capacity(), decode::ZstdState::kMaxKeptCapacity);
  }
}

// A child made by fork with a cursor of its parent's call under way: reading it is refused, and
// its end leaves the call and its permit to the parent, which reads the answer to its end.
TEST_F(EndpointsTest, AChildMadeByForkLeavesTheParentsCallAlone) {
  // The held answer keeps the parent's call under way while the child exists.
  auto gate = std::make_shared<testing::Gate>();
  kora_.Answer(std::string(endpoints::stock_history_trade.path),
               {.messages = {testing::PlainChunk(MakeTable(
                    {"ms_of_day", "price"},
                    {{NumberCell(1), PriceCell(10, 8)}, {NumberCell(2), PriceCell(20, 8)}}))},
                .hold = gate});
  // Not movable: made in place.
  std::unique_ptr<RecordCursor<types::TradeTick>> cursor(
      new RecordCursor<types::TradeTick>(client_->stock_history_trade_cursor("AAPL", "20240102")));
  // Runs the lambda in a forked child with a 30-second limit; 0 is the verdict that every check in
  // the child held.
  EXPECT_EQ(testing::InChildWithin(
                [&] {
                  // Reading in the child must be refused with a kForked error.
                  Result<std::vector<types::TradeTick>> batch = cursor->Next();
                  const bool refused = !batch.ok() && batch.error().kind() == Error::Kind::kForked;
                  // Destroying the cursor in the child must leave the parent's call and permit
                  // alone.
                  cursor.reset();
                  return testing::Verdict({refused});
                },
                std::chrono::seconds(30)),
            0);
  gate->Open();
  // Once the answer is released, the parent reads both rows through the same cursor.
  Result<std::vector<types::TradeTick>> records = cursor->Collect();
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_EQ(records->size(), 2u);
  // Destroying the cursor returns the permit; the next call succeeds only if it was returned.
  cursor.reset();
  EXPECT_TRUE(client_->stock_history_trade("AAPL", "20240102").ok());
}

}  // namespace
}  // namespace kestrix::direct
