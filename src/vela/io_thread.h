// Copyright (c) Kestrix developers.
//
// The I/O thread "vela-io" of a logged-in streaming connection: it alone reads and writes the
// connection, and alone writes the state that frames change (flags, contract map). Each pass
// reads one frame (waiting at most the stream's read time-out), applies what the frame does to
// the shared state and publishes its events to the ring; while further whole frames are already
// buffered, it goes on with them, up to 64 frames whose events reach the consumer together. Then
// it writes the queued command frames. Events are always visible to the consumer before the
// thread can wait for anything. A full ring holds back reading only: until the consumer frees a
// slot, the thread keeps the frame in hand and reads nothing, but still writes each command as it
// comes and ends at once, sending STOP, when the client stops.
//
// It ends, publishing a Disconnected event, when the server ends the stream, a read fails, no
// frame has come for the silence limit, or the server disconnects for good. A write that the
// stream refuses ends it too: requests are refused at once, the frame in hand and every frame
// that has already arrived (read without waiting for more) are still published, in order, and
// then an Error event (the write's error) comes before the Disconnected.
// It ends quietly, sending STOP, once it finds that the client stopped (the shutdown flag, or a
// Shutdown command): from then on it reads and publishes nothing. It also ends quietly when every
// command sender has gone, and when the event consumer has gone (its handler threw). On its way
// out it closes the stream and waits until the consumer has handed every published event to the
// handler.

#ifndef KESTRIX_VELA_IO_THREAD_H_
#define KESTRIX_VELA_IO_THREAD_H_

#include <chrono>
#include <memory>
#include <string>

#include "vela/events.h"
#include "vela/io_command.h"
#include "vela/ring.h"
#include "vela/shared_state.h"
#include "vela/stream.h"

namespace kestrix::vela {

using EventRingPtr = std::unique_ptr<EventRing<VelaEvent>>;

// The consumer's wait: 100 spin hints, then 10 yields, between looks.
inline constexpr AdaptiveWaitStrategy kConsumerWait{100, 10};

struct IoThreadArgs {
  std::unique_ptr<Stream> stream;  // logged in, with the I/O thread's read time-out set
  CommandReceiver commands;
  // Its consumer already running: the ring's own thread, or, for a ring started without one, the
  // thread that runs this loop, which hands the events over whenever the ring is full and at the
  // end.
  EventRingPtr ring;
  std::shared_ptr<SharedState> state;
  std::string permissions;  // from the login, for the first event
  bool derive_ohlcvc = true;
  // Read time-outs in a row that end the connection, and the silence they stand for (logged):
  // from the wiring's read time-out and silence limit (client.cc).
  int max_timeouts = 0;
  std::chrono::milliseconds silence{0};
};

// The body of "vela-io". Returns once the connection has ended and every event is handed over;
// in a child made by fork inside a handler that the loop ran itself (a ring without a consumer
// thread), as soon as that handler returns, leaving the stream, the commands and the ring as they
// are.
void io_loop(IoThreadArgs args);

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_IO_THREAD_H_
