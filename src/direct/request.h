// Copyright (c) Kestrix developers.
//
// Building and encoding the request message of one historical call: the generated {Ep}Request
// with the session's header and the endpoint's query filled from its arguments.

#ifndef KESTRIX_DIRECT_REQUEST_H_
#define KESTRIX_DIRECT_REQUEST_H_

#include <span>
#include <string>
#include <string_view>

#include "beta_endpoints.pb.h"
#include "direct/endpoint.h"

namespace kestrix::direct {

// The header that every request of one session carries: the session identifier exactly as the
// login returned it, and the fixed client description.
BetaEndpoints::QueryInfo make_query_template(std::string_view session_uuid);

// The encoded {Ep}Request of `endpoint`: field 1 a copy of `info`, field 2 the query, always
// present. `args` holds one value per name in endpoint.params, in that order (the `symbols`
// argument as a list, every other one as a text). Each text is copied byte for byte into every
// query field named after its argument: a list field gets it as its one element; an optional
// field is set even when the text is empty. The contract arguments (symbol, expiration, strike,
// right) also go into the query's `contract_spec` when it has one, whose strike and right are then
// always present. No other field is set. Encoding cannot fail.
std::string encode_request(const Endpoint& endpoint, const BetaEndpoints::QueryInfo& info,
                           std::span<const Arg> args);

}  // namespace kestrix::direct

#endif  // KESTRIX_DIRECT_REQUEST_H_
