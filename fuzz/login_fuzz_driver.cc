// Copyright (c) Kestrix developers.
//
// A deterministic random-mutation driver for the login-answer fuzz target, for compilers without
// libFuzzer and for CI: it mutates a few valid answers (both forms, every listed key, unlisted
// keys with nested values, escapes, UUIDs in each text form) with a fixed random seed for a fixed
// time, and fails by crashing, as the target does on any fault.
//
//   login_fuzz_driver [--seconds S] [--seed N]

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/mutation_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kestrix::auth {
namespace {

const char* const kSeeds[] = {
    R"({"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
    R"({"sessionCreated":"2024-05-01","user":{"interestRateSubscription":-1,)"
    R"("email":"a@b.c","stockSubscription":2,"indicesSubscription":0,)"
    R"("optionsSubscription":3},"sessionId":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"})",
    R"({"a":"x","b":1.5e3,"c":{"sessionId":5,"d":[1,{"e":null}]},"f":[],"g":null,)"
    R"("h":true,"sessionId":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e","i":-7})",
    R"(["0f8fad5bd9cb469fa16570867728950e",["a@b.c",2,3,0,-1],"2024-05-01"])",
    R"({"session\u0049d":"S\u00e9\ud83d\ude00","user":[null,null,null,null,4]})",
    " \t\r\n{ \"sessionId\" : \"0f8fad5b-d9cb-469f-a165-70867728950e\" }\n ",
    R"({"sessionId":"x","sessionId":"y"})",
};

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  size_t Below(size_t n) { return n == 0 ? 0 : rng_() % n; }

  void Mutate(std::string& s) {
    static const char kInteresting[] = "{}[]\",:\\-0123456789.eEtfnu \t\xC3\xFF";
    switch (Below(6)) {
      case 0:
        if (!s.empty()) s[Below(s.size())] ^= static_cast<char>(1u << Below(8));
        break;
      case 1:
        if (!s.empty()) s[Below(s.size())] = kInteresting[Below(sizeof kInteresting - 1)];
        break;
      case 2:
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(Below(s.size() + 1)),
                 kInteresting[Below(sizeof kInteresting - 1)]);
        break;
      case 3:
        if (!s.empty()) s.erase(Below(s.size()), 1 + Below(6));
        break;
      case 4:
        if (!s.empty()) {
          const size_t at = Below(s.size());
          s.insert(Below(s.size() + 1), s.substr(at, 1 + Below(24)));
        }
        break;
      case 5: {
        const std::string other = kSeeds[Below(std::size(kSeeds))];
        const size_t from = Below(other.size());
        s.insert(Below(s.size() + 1), other.substr(from, 1 + Below(32)));
        break;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

void Feed(const std::string& s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

auto Start(uint64_t seed) {
  for (const char* s : kSeeds) Feed(s);
  return [mutator = Mutator(seed)](uint64_t) mutable {
    std::string input = kSeeds[mutator.Below(std::size(kSeeds))];
    for (size_t n = 1 + mutator.Below(4); n > 0; --n) mutator.Mutate(input);
    Feed(input);
  };
}

}  // namespace
}  // namespace kestrix::auth

int main(int argc, char** argv) {
  return kestrix::testing::RunMutationDriver(argc, argv, "login fuzz driver", 2,
                                             kestrix::auth::Start);
}
