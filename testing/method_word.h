// Copyright (c) Kestrix developers.
//
// The word an endpoint's gRPC method is named after, read independently of the endpoint table so
// that tests can check the table against it: the endpoint's name in CamelCase, except that the
// ranged OHLC shares the one-day method.

#ifndef KESTRIX_TESTING_METHOD_WORD_H_
#define KESTRIX_TESTING_METHOD_WORD_H_

#include <string>
#include <string_view>

namespace kestrix::testing {

inline std::string MethodWord(std::string_view endpoint_name) {
  if (endpoint_name == "stock_history_ohlc_range") endpoint_name = "stock_history_ohlc";
  std::string out;
  bool upper = true;
  for (char c : endpoint_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

}  // namespace kestrix::testing

#endif  // KESTRIX_TESTING_METHOD_WORD_H_
