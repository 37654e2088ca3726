// Copyright (c) Kestrix developers.
//
// Variant (c), VelaClient end to end: a client connects over loopback TLS to a TickServer, logs
// in and receives the whole stream; its handler tallies the events on the consumer thread as
// variant (a) does. A pass lasts from the connect until the handler has seen the last trade and
// the client has stopped, so it also holds one TLS handshake and one stop (about a millisecond
// each, beside hundreds for the ticks).

#ifndef KESTRIX_BENCH_STREAM_CLIENT_DELIVERY_H_
#define KESTRIX_BENCH_STREAM_CLIENT_DELIVERY_H_

#include "bench/stream/variant.h"

namespace kestrix::bench {

inline constexpr const char* kClientDelivery = "(c) VelaClient, counting handler, end to end";

// Variant (c), and its target: at least 0.8 of variant (a)'s speed.
VariantGroup ClientDeliveryVariants();

}  // namespace kestrix::bench

#endif  // KESTRIX_BENCH_STREAM_CLIENT_DELIVERY_H_
