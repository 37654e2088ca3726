// Copyright (c) Kestrix developers.
//
// Fuzz target for the login's answer: the whole input is the body. Besides crashes and sanitizer
// reports it checks that
//   - our strict reader accepts exactly the answers that an independent reading accepts, and reads
//     every member as it does: nlohmann's full parser reads the body into a document, which is
//     then held to the answer's rules (Expected), in the object form or the array form; the
//     session id, creation text, user, e-mail and the four subscription tiers are the same, and so
//     is the permit count that the tiers make;
//   - the session-id check accepts exactly the texts that the login's rule for a UUID accepts
//     (IsUuidText, written from that rule) and refuses every other, both for the id of an answer
//     that reads and for the whole body as an id; a token is made exactly for an accepted id and
//     keeps it exactly as sent.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_response.h"
#include "auth/session_token.h"

namespace kestrix::auth {
namespace {

using nlohmann::json;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "login fuzz: check failed: %s\n", what);
  std::abort();
}

// The members of the answer and of its user, in the order of the array form.
constexpr std::array<std::string_view, 3> kAnswerKeys = {"sessionId", "user", "sessionCreated"};
constexpr std::array<std::string_view, 5> kUserKeys = {"email", "stockSubscription",
                                                       "optionsSubscription", "indicesSubscription",
                                                       "interestRateSubscription"};

// Whether a listed key comes twice in one object of the answer or its user, which the full parser
// allows (keeping the last value) and the answer's rules do not. A callback of the full parser: it
// sees every key, and the start of every object and array.
class ListedKeyTwice {
 public:
  bool found() const { return found_; }

  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        Open(event == json::parse_event_t::object_start);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end: open_.pop_back(); break;
      case json::parse_event_t::key: {
        Container& object = open_.back();
        object.key = parsed.get<std::string>();
        const std::span<const std::string_view> keys =
            object.kind == Kind::kAnswer ? std::span(kAnswerKeys)
            : object.kind == Kind::kUser ? std::span(kUserKeys)
                                         : std::span<const std::string_view>();
        const bool listed = std::find(keys.begin(), keys.end(), object.key) != keys.end();
        if (listed && !object.keys.insert(object.key).second) found_ = true;
        break;
      }
      case json::parse_event_t::value: Element(); break;
    }
    return true;
  }

 private:
  enum class Kind { kAnswer, kUser, kOther };

  struct Container {
    Kind kind;
    bool object;
    std::set<std::string> keys;  // the listed keys met
    std::string key;             // object: the key of the value that comes next
    size_t elements = 0;         // array: the values met
  };

  // Counts a value of an array; returns its index there (0 for a member of an object).
  size_t Element() {
    if (open_.empty() || open_.back().object) return 0;
    return open_.back().elements++;
  }

  void Open(bool object) {
    Kind kind = Kind::kOther;
    if (open_.empty()) {
      kind = Kind::kAnswer;
    } else {
      const Container& parent = open_.back();
      const size_t index = Element();
      if (parent.kind == Kind::kAnswer && (parent.object ? parent.key == "user" : index == 1)) {
        kind = Kind::kUser;
      }
    }
    open_.push_back({.kind = kind, .object = object, .keys = {}, .key = {}});
  }

  std::vector<Container> open_;
  bool found_ = false;
};

// The member `key` of an object, or element `index` of an array; null when absent.
const json& Member(const json& value, std::string_view key, size_t index) {
  static const json kNull;
  if (value.is_object()) {
    const auto it = value.find(key);
    return it == value.end() ? kNull : *it;
  }
  if (value.is_array() && index < value.size()) return value[index];
  return kNull;
}

// An object, or an array of exactly one value per member.
bool IsRecord(const json& value, size_t members) {
  return value.is_object() || (value.is_array() && value.size() == members);
}

// Text or null (none); nothing else fits.
bool ReadText(const json& value, std::optional<std::string>* out) {
  if (value.is_string()) *out = value.get<std::string>();
  return value.is_string() || value.is_null();
}

// An integer of 32 bits or null (none); nothing else fits.
bool ReadTier(const json& value, std::optional<int32_t>* out) {
  if (value.is_null()) return true;
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > uint64_t{std::numeric_limits<int32_t>::max()}) return false;
  } else if (!value.is_number_integer() ||
             value.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
             value.get<int64_t>() > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(value.get<int64_t>());
  return true;
}

// The answer as the independent reading finds it in `body`; nothing when it breaks a rule.
std::optional<AuthResponse> Expected(std::string_view body) {
  // The parser skips a byte-order mark; a JSON text has none.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  ListedKeyTwice twice;
  const json answer = json::parse(body.begin(), body.end(), std::ref(twice),
                                  /*allow_exceptions=*/false);
  if (answer.is_discarded() || twice.found() || !IsRecord(answer, kAnswerKeys.size())) {
    return std::nullopt;
  }
  AuthResponse out;
  const json& id = Member(answer, kAnswerKeys[0], 0);
  if (!id.is_string()) return std::nullopt;
  out.session_id = id.get<std::string>();
  if (!ReadText(Member(answer, kAnswerKeys[2], 2), &out.session_created)) return std::nullopt;
  const json& user = Member(answer, kAnswerKeys[1], 1);
  if (user.is_null()) return out;
  if (!IsRecord(user, kUserKeys.size())) return std::nullopt;
  AuthUser& u = out.user.emplace();
  std::optional<int32_t>* const tiers[] = {&u.stock_subscription, &u.options_subscription,
                                           &u.indices_subscription, &u.interest_rate_subscription};
  if (!ReadText(Member(user, kUserKeys[0], 0), &u.email)) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    if (!ReadTier(Member(user, kUserKeys[i + 1], i + 1), tiers[i])) return std::nullopt;
  }
  return out;
}

// The permit count of the tiers: 2 raised to the largest, clamped to 0..60; 1 without a tier.
size_t Permits(const AuthUser& user) {
  std::optional<int64_t> largest;
  for (const std::optional<int32_t>& tier :
       {user.stock_subscription, user.options_subscription, user.indices_subscription,
        user.interest_rate_subscription}) {
    if (tier) largest = std::max<int64_t>(largest.value_or(*tier), *tier);
  }
  if (!largest) return 1;
  return size_t{1} << std::clamp<int64_t>(*largest, 0, 60);
}

// Hexadecimal digits, in either letter case.
bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// 8-4-4-4-12 hexadecimal digits with hyphens between.
bool IsHyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t at : {8, 13, 18, 23}) {
    if (s[at] != '-') return false;
  }
  return IsHex(s.substr(0, 8)) && IsHex(s.substr(9, 4)) && IsHex(s.substr(14, 4)) &&
         IsHex(s.substr(19, 4)) && IsHex(s.substr(24));
}

// The login's rule: a UUID's text is 32 hexadecimal digits; or 8-4-4-4-12 of them joined by
// hyphens; or that form between "{" and "}"; or "urn:uuid:", exactly so, in lower case, followed
// by that form. Anything else is refused.
bool IsUuidText(std::string_view s) {
  switch (s.size()) {
    case 32: return IsHex(s);
    case 36: return IsHyphenated(s);
    case 38: return s.front() == '{' && s.back() == '}' && IsHyphenated(s.substr(1, 36));
    case 45: return s.substr(0, 9) == "urn:uuid:" && IsHyphenated(s.substr(9));
    default: return false;
  }
}

}  // namespace
}  // namespace kestrix::auth

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix::auth;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<AuthResponse> ours = read_auth_response(body);

  const std::string_view id = ours ? std::string_view(ours->session_id) : body;
  const bool accepted = !check_session_id(id).has_value();
  Check(accepted == IsUuidText(id), "the session-id check passes exactly a UUID's text");
  // The logged prefix: the first 8 UTF-8 characters, a lead byte and its continuation bytes each.
  const std::string_view prefix = session_id_prefix(id);
  size_t chars = 0;
  for (size_t i = 0; i < prefix.size(); ++i) {
    chars += i == 0 || (static_cast<uint8_t>(prefix[i]) & 0xC0) != 0x80;
  }
  Check(id.starts_with(prefix), "the logged prefix starts the id");
  Check(prefix.size() == id.size()
            ? chars <= 8
            : chars == 8 && (static_cast<uint8_t>(id[prefix.size()]) & 0xC0) != 0x80,
        "the logged prefix is the first 8 characters");
  const std::optional<AuthResponse> theirs = Expected(body);
  Check(ours.has_value() == theirs.has_value(),
        "the answers that fit are those that fit the rules");
  if (!ours) return 0;
  Check(ours->session_id == theirs->session_id, "the same session id");
  Check(ours->session_created == theirs->session_created, "the same creation text");
  Check(ours->user.has_value() == theirs->user.has_value(), "a user exactly when there is one");
  if (ours->user) {
    const AuthUser& u = *ours->user;
    const AuthUser& t = *theirs->user;
    Check(u.email == t.email, "the same e-mail");
    Check(u.stock_subscription == t.stock_subscription, "the same stock tier");
    Check(u.options_subscription == t.options_subscription, "the same options tier");
    Check(u.indices_subscription == t.indices_subscription, "the same indices tier");
    Check(u.interest_rate_subscription == t.interest_rate_subscription,
          "the same interest rate tier");
    Check(u.max_concurrent_requests() == Permits(t), "the permit count of the tiers");
  }

  kestrix::Result<SessionToken> token = SessionToken::from_response(*ours);
  Check(token.ok() == accepted, "a token exactly for an accepted id");
  if (token.ok()) Check(token->text() == ours->session_id, "the token keeps the id as sent");
  return 0;
}
