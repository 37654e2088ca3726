// Copyright (c) Kestrix developers.

#include "auth/auth_response.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <vector>

namespace kestrix::auth {

// Keeps the largest tier present, comparing signed values, so -1 loses to 2. For stock 2 and
// options 3 the largest is 3 and the result is 1 << 3 = 8. A negative largest tier clamps to 0 and
// gives 1, and 61 or more clamps to 60.
size_t AuthUser::max_concurrent_requests() const {
  std::optional<int32_t> largest;
  for (const std::optional<int32_t>& tier : {stock_subscription, options_subscription,
                                             indices_subscription, interest_rate_subscription}) {
    if (tier && (!largest || *tier > *largest)) largest = tier;
  }
  if (!largest) return 1;
  return size_t{1} << std::clamp(*largest, 0, 60);
}

namespace {

using Json = nlohmann::json;

// Where a JSON value goes. The members of each record are listed in declaration order, which is
// also the order of the array form.
enum class Slot {
  // kTop is the whole body's value and is taken only while no frame is open. kIgnored receives the
  // values of unlisted keys and of anything being skipped.
  kTop,
  kSessionId,
  kUser,
  kSessionCreated,
  kEmail,
  kStock,
  kOptions,
  kIndices,
  kInterestRate,
  kIgnored,
};

struct Member {
  std::string_view key;
  Slot slot;
};

// A member's index is both its bit in Frame::seen and its position in the array form. "sessionId"
// sits at index 0, which is why Close tests bit 1u for it.
constexpr std::array<Member, 3> kResponseMembers = {{
    {"sessionId", Slot::kSessionId},
    {"user", Slot::kUser},
    {"sessionCreated", Slot::kSessionCreated},
}};

constexpr std::array<Member, 5> kUserMembers = {{
    {"email", Slot::kEmail},
    {"stockSubscription", Slot::kStock},
    {"optionsSubscription", Slot::kOptions},
    {"indicesSubscription", Slot::kIndices},
    {"interestRateSubscription", Slot::kInterestRate},
}};

// A nlohmann SAX handler that fills an AuthResponse and stops at the first value that does not
// fit. Values of unlisted keys are skipped by counting their nesting depth.
class ResponseReader {
 public:
  AuthResponse& response() { return response_; }
  bool complete() const { return complete_; }

  // Null, booleans and floats carry no data into the response, so only their kind reaches Scalar.
  // A boolean or float is therefore refused wherever a tier or string is expected.
  bool null() { return Scalar(Value::kNull); }
  bool boolean(bool) { return Scalar(Value::kOther); }
  bool number_integer(Json::number_integer_t v) {
    number_ = v;
    return Scalar(Value::kInteger);
  }
  // Values above int64's maximum saturate to it. That is still beyond int32, so TakeTier refuses
  // them just as it refuses 2147483648.
  bool number_unsigned(Json::number_unsigned_t v) {
    number_ = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                  ? std::numeric_limits<int64_t>::max()
                  : static_cast<int64_t>(v);
    return Scalar(Value::kInteger);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return Scalar(Value::kOther); }
  // Points at the parser's own string, and Scalar moves out of it during this same call, so the
  // pointer is never read after the callback returns.
  bool string(Json::string_t& v) {
    string_ = &v;
    return Scalar(Value::kString);
  }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(size_t) { return Open(/*array=*/false); }
  bool start_array(size_t) { return Open(/*array=*/true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(Json::string_t& k) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    frame.pending = Slot::kIgnored;
    const auto members = Members(frame);
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != k) continue;
      if (frame.seen & (1u << i)) return false;  // a listed key given twice
      frame.seen |= 1u << i;
      frame.pending = members[i].slot;
    }
    return true;
  }

  // Any syntax error ends the parse, and sax_parse then reports failure.
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Value { kNull, kInteger, kString, kOther };

  // One frame for each open listed object or array: the AuthResponse at the bottom and, at most,
  // one AuthUser above it.
  struct Frame {
    bool user;                      // an AuthUser, else the AuthResponse
    bool array;                     // the array form
    size_t next = 0;                // array form: index of the next value
    uint32_t seen = 0;              // object form: members met, one bit each
    Slot pending = Slot::kIgnored;  // object form: where the next value goes
  };

  static std::span<const Member> Members(const Frame& frame) {
    if (frame.user) return kUserMembers;
    return kResponseMembers;
  }

  // Where the value that starts now goes; nullopt when it has no place (an array too long).
  std::optional<Slot> NextSlot() {
    // After the top value has closed, complete_ makes any further value have no slot, so it is
    // refused.
    if (frames_.empty()) return complete_ ? std::nullopt : std::optional(Slot::kTop);
    Frame& frame = frames_.back();
    if (!frame.array) return frame.pending;
    const auto members = Members(frame);
    // An array longer than its record's member list fails here, for example a user array of six
    // values against five members.
    if (frame.next >= members.size()) return std::nullopt;
    return members[frame.next++].slot;
  }

  // A value under an unlisted key starts skipping at depth 1, and every bracket nested inside only
  // moves the depth. An object or array in any slot other than kTop, kUser or kIgnored is refused,
  // for example "sessionId":{}.
  bool Open(bool array) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    std::optional<Slot> slot = NextSlot();
    if (!slot) return false;
    switch (*slot) {
      case Slot::kIgnored: skip_depth_ = 1; return true;
      case Slot::kTop: frames_.push_back({.user = false, .array = array}); return true;
      case Slot::kUser:
        // Creates the user that later tier and email values are written into through Scalar's user
        // pointer. The seen bit keeps a second "user" key from replacing it.
        response_.user.emplace();
        frames_.push_back({.user = true, .array = array});
        return true;
      default: return false;
    }
  }

  // While skipping, each closing bracket balances one counted opening. Otherwise the frame is
  // checked: an array must have held exactly as many values as its record has members, and the
  // response object must have met "sessionId".
  bool Close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // The frame is copied because pop_back destroys the element that a reference would point to.
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.array && frame.next != Members(frame).size()) return false;
    if (!frame.array && !frame.user && !(frame.seen & 1u)) return false;  // no "sessionId"
    if (frames_.empty()) complete_ = true;
    return true;
  }

  // The email and tier slots come only from a user frame, and that frame is pushed only after user
  // was emplaced, so user is set whenever those cases run.
  bool Scalar(Value value) {
    if (skip_depth_ > 0) return true;
    std::optional<Slot> slot = NextSlot();
    if (!slot) return false;
    AuthUser* user = response_.user ? &*response_.user : nullptr;
    switch (*slot) {
      case Slot::kIgnored: return true;
      // A lone scalar as the whole body, such as "S" or null, has no record to fill.
      case Slot::kTop: return false;
      case Slot::kSessionId: return TakeString(value, &response_.session_id);
      case Slot::kUser:
        if (value != Value::kNull) return false;
        response_.user.reset();
        return true;
      case Slot::kSessionCreated: return TakeOptionalString(value, &response_.session_created);
      case Slot::kEmail: return TakeOptionalString(value, &user->email);
      case Slot::kStock: return TakeTier(value, &user->stock_subscription);
      case Slot::kOptions: return TakeTier(value, &user->options_subscription);
      case Slot::kIndices: return TakeTier(value, &user->indices_subscription);
      case Slot::kInterestRate: return TakeTier(value, &user->interest_rate_subscription);
    }
    return false;
  }

  // A null is refused here, so "sessionId" must be a string in both forms. This makes
  // [null,null,null] fail.
  bool TakeString(Value value, std::string* out) {
    if (value != Value::kString) return false;
    *out = std::move(*string_);
    return true;
  }

  bool TakeOptionalString(Value value, std::optional<std::string>* out) {
    if (value == Value::kNull) {
      out->reset();
      return true;
    }
    if (value != Value::kString) return false;
    *out = std::move(*string_);
    return true;
  }

  // The bounds are inclusive: 2147483647 and -2147483648 are taken, while 2147483648 and
  // -2147483649 are refused.
  bool TakeTier(Value value, std::optional<int32_t>* out) {
    if (value == Value::kNull) {
      out->reset();
      return true;
    }
    if (value != Value::kInteger || number_ < std::numeric_limits<int32_t>::min() ||
        number_ > std::numeric_limits<int32_t>::max()) {
      return false;
    }
    *out = static_cast<int32_t>(number_);
    return true;
  }

  AuthResponse response_;
  std::vector<Frame> frames_;
  // The number of brackets open inside the value being skipped; 0 means nothing is being skipped.
  size_t skip_depth_ = 0;
  bool complete_ = false;
  // number_ and string_ hold the last scalar the parser delivered, for Scalar and its Take*
  // helpers to use.
  int64_t number_ = 0;
  Json::string_t* string_ = nullptr;
};

}  // namespace

// Strict parsing refuses anything after the value, comments are refused, and any library exception
// counts as a refusal.
std::optional<AuthResponse> read_auth_response(std::string_view body) {
  // The parser would skip a byte-order mark; a JSON text has none.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  ResponseReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(body.begin(), body.end(), &reader, Json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  // A successful parse is not enough: complete_ is set only once a top object or array has closed
  // and passed Close's checks.
  if (!ok || !reader.complete()) return std::nullopt;
  return std::move(reader.response());
}

}  // namespace kestrix::auth
