// Copyright (c) Kestrix developers.
//
// A deterministic random-mutation driver for the login-answer fuzz target, for compilers without
// libFuzzer and for CI: it mutates a few answers (both forms, every listed key, unlisted keys with
// nested values, escapes, UUIDs in each text form and letter case, a URN prefix the login refuses)
// with a fixed random seed for a fixed time, and fails by crashing, as the target does on any
// fault.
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
    (R"({"sessionCreated":"2024-05-01","user":{"interestRateSubscription":-1,)"
     R"("email":"a@b.c","stockSubscription":2,"indicesSubscription":0,)"
     R"("optionsSubscription":3},"sessionId":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"})"),
    (R"({"a":"x","b":1.5e3,"c":{"sessionId":5,"d":[1,{"e":null}]},"f":[],"g":null,)"
     R"("h":true,"sessionId":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e","i":-7})"),
    R"(["0f8fad5bd9cb469fa16570867728950e",["a@b.c",2,3,0,-1],"2024-05-01"])",
    R"({"session\u0049d":"S\u00e9\ud83d\ude00","user":[null,null,null,null,4]})",
    " \t\r\n{ \"sessionId\" : \"0f8fad5b-d9cb-469f-a165-70867728950e\" }\n ",
    R"({"sessionId":"x","sessionId":"y"})",
    R"({"sessionId":"URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E"})",
    R"({"sessionId":"urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"})",
};

class Mutator : public kestrix::testing::ByteMutator<std::string> {
 public:
  explicit Mutator(uint64_t seed)
      : ByteMutator(seed, Interesting(), {.erase = 6, .copy = 24, .splice = 32}) {}

 private:
  static std::vector<char> Interesting() {
    static const char kInteresting[] = "{}[]\",:\\-0123456789.eEtfnu \t\xC3\xFF";
    return {kInteresting, kInteresting + sizeof kInteresting - 1};
  }
};

void Feed(const std::string& s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

auto Start(uint64_t seed) {
  const std::vector<std::string> seeds(std::begin(kSeeds), std::end(kSeeds));
  for (const std::string& s : seeds) Feed(s);
  return [mutator = Mutator(seed), seeds](uint64_t) mutable {
    std::string input = seeds[mutator.Below(seeds.size())];
    for (size_t n = 1 + mutator.Below(4); n > 0; --n) mutator.Mutate(input, seeds);
    Feed(input);
  };
}

}  // namespace
}  // namespace kestrix::auth

int main(int argc, char** argv) {
  return kestrix::testing::RunMutationDriver(argc, argv, "login fuzz driver", 2,
                                             kestrix::auth::Start);
}
