// Copyright (c) Kestrix developers.

#include "vela/io_thread.h"

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "log.h"
#include "process_bound.h"
#include "vela/frame_decoder.h"
#include "vela/framing.h"
#include "vela/protocol.h"

namespace kestrix::vela {

namespace {

using types::RemoveReason;

// While whole frames wait in the reader, their events reach the consumer together, in groups of
// at most this many frames: one store the consumer watches per group instead of per event.
constexpr int kFramesPerFlush = 64;

// How the loop waits for room in a full ring: spinning at first, since a consumer that keeps pace
// frees a whole batch of slots at once within a moment, then in short sleeps, so that a consumer
// that has stalled (its reader does not read) costs no processor. Each look also serves the
// commands, so none waits longer than a sleep, far less than a read time-out.
constexpr auto kSpinForRoom = std::chrono::milliseconds(1);
constexpr int kSleepForRoomMs = 1;

class IoLoop {
 public:
  explicit IoLoop(IoThreadArgs& args)
      : args_(args), state_(*args.state), reader_(*args.stream), decoder_(args.derive_ohlcvc) {}

  void Run() {
    if (!Publish(control_event({ControlEvent::LoginSuccess{args_.permissions}}))) return;
    bool running = true;
    while (running) running = Pass();
  }

 private:
  // One read and what follows from it, then the queued commands; false once the loop ends.
  bool Pass() {
    if (ClientStopped()) return SendStop();
    if (ConsumerGone()) return false;
    return ReadFrames() && DrainCommands();
  }

  // The loop sets `shutdown` only on its way out, so whenever it finds the flag set, the client
  // has stopped: from then on nothing is read or published. The one exception is the server's
  // permanent disconnect, which sets the flag before its events go out.
  bool ClientStopped() const {
    return !server_stopped_ && state_.shutdown.load(std::memory_order_acquire);
  }

  // The client's stop reaches the server as STOP; a failure to send it changes nothing.
  bool SendStop() {
    Flush();
    if (write_error_) return false;  // the stream takes no more writes
    Stream& stream = *args_.stream;
    if (write_frame(stream, StreamMsgType::kStop, build_stop_payload()).ok()) (void)stream.flush();
    KX_LOG(kDebug, log::target::kVela, "sent STOP, I/O thread exiting");
    return false;
  }

  // A handler that threw took the consumer with it: nothing can reach the application any more,
  // so the connection ends now rather than at the next publish, which on a quiet stream may be
  // long in coming.
  bool ConsumerGone() {
    if (!args_.ring->consumer_gone()) return false;
    EndForGoneConsumer();
    return true;
  }

  void EndForGoneConsumer() {
    KX_LOG(kError, log::target::kVela, "event consumer has gone; ending the VELA connection");
    state_.authenticated.store(false, std::memory_order_release);
  }

  // Reads a frame and acts on it; while whole frames wait in the reader, the next ones too, up to
  // a group of kFramesPerFlush, whose events then reach the consumer together. Every frame
  // looks for the client's stop itself. After a refused write, it goes on with every frame that
  // has already arrived, then ends the session. False once the loop ends.
  bool ReadFrames() {
    for (;;) {
      FrameRead read = write_error_ ? reader_.read_arrived_frame() : reader_.read_frame_into();
      if (read.kind() != FrameRead::Kind::kRead) return NoFrame(read);
      timeouts_ = 0;
      const FrameView& frame = read.value();
      const bool go_on =
          tick_field_count(frame.code) > 0 ? PublishTick(frame) : ApplyAndPublish(frame);
      if (!go_on) return false;
      if (write_error_) continue;  // a read that waits for nothing; the end publishes
      // Nothing waits for the stream while events are held back: the next read only takes a
      // frame already buffered.
      if (reader_.frame_buffered() && ++unflushed_frames_ < kFramesPerFlush) continue;
      Flush();
      return true;
    }
  }

  // A read that gave no frame: the end of the stream, a time-out or an error.
  bool NoFrame(const FrameRead& read) {
    // After a refused write: whatever the read found, nothing more has arrived.
    if (write_error_) return Ended(RemoveReason::kUnspecified, std::move(*write_error_));
    if (read.kind() == FrameRead::Kind::kEnd) {
      KX_LOG(kWarn, log::target::kVela, "VELA connection closed by server");
      return Ended(RemoveReason::kUnspecified);
    }
    if (read.kind() == FrameRead::Kind::kTimeout) {
      if (++timeouts_ < args_.max_timeouts) return true;
      if (ClientStopped()) return SendStop();
      const auto ms = static_cast<long long>(args_.silence.count());
      KX_LOG(kWarn, log::target::kVela,
             "VELA read timed out (no data for " + std::to_string(ms) + "ms)",
             {{"timeout_ms", ms}});
      return Ended(RemoveReason::kTimedOut);
    }
    KX_LOG(kError, log::target::kVela, "VELA read error", {{"error", read.error().text()}});
    return Ended(RemoveReason::kUnspecified);
  }

  // A tick frame, decoded straight into the ring: it changes no shared state, and what it
  // wrote counts only once the client is found not to have stopped. False when the loop ends.
  bool PublishTick(const FrameView& frame) {
    EventRing<VelaEvent>& ring = *args_.ring;
    VelaEvent* slot = Claim();
    if (slot == nullptr) return false;
    const DecodedTick tick = decoder_.decode_tick_into(frame.code, frame.payload, *slot);
    if (ClientStopped()) return SendStop();
    if (!tick.written) return true;
    ring.commit();
    if (tick.bar == nullptr) return true;
    if ((slot = Claim()) == nullptr) return false;
    slot->value = *tick.bar;
    ring.commit();
    return true;
  }

  // The ring's next slot; nullptr when the loop ends, all that ending takes done. The frame in
  // hand stays in the reader meanwhile.
  VelaEvent* Claim() {
    if (VelaEvent* slot = args_.ring->try_claim()) return slot;
    return WaitForRoom();
  }

  // Back pressure holds back reading only: while the ring is full, nothing is read, but the
  // commands are written as they come and the client's stop ends the loop at once, sending STOP.
  // A loop on its way out (the session over, events still to publish) only waits, and gives up
  // quietly on the client's stop.
  VelaEvent* WaitForRoom() {
    EventRing<VelaEvent>& ring = *args_.ring;
    const auto spin_until = std::chrono::steady_clock::now() + kSpinForRoom;
    for (;;) {
      // A ring without a consumer thread runs the handler in the claim, on this thread: a handler
      // that forked leaves its child here, whose copy of the loop ends at once, writing, reading,
      // waking and logging nothing (io_loop() then leaves what it holds as it is).
      if (!ring.here()) return nullptr;
      if (ClientStopped()) {
        if (!ending_) SendStop();
        return nullptr;
      }
      if (ring.consumer_gone()) {
        EndForGoneConsumer();
        return nullptr;
      }
      if (!ending_ && !DrainCommands()) return nullptr;
      if (std::chrono::steady_clock::now() < spin_until) {
        spin_pause();
      } else {
        // The stop's wake-up ends the sleep at once; once the server has stopped, it stays raised.
        pollfd stop{server_stopped_ ? -1 : state_.stop_wakeup.fd(), POLLIN, 0};
        ::poll(&stop, 1, kSleepForRoomMs);
      }
      if (VelaEvent* slot = ring.try_claim()) return slot;
    }
  }

  // Any other frame: its effect on the shared state, then its events. False when the loop ends.
  bool ApplyAndPublish(const FrameView& frame) {
    DecodedControl out = decoder_.decode_control(frame.code, frame.payload);
    const FrameEffect::Kind effect = out.effect.kind;
    if (ClientStopped() || !Apply(std::move(out.effect))) return SendStop();
    if (out.event && !Put(std::move(*out.event))) return false;
    if (effect != FrameEffect::Kind::kStopped) return true;
    Flush();  // the last events, out before the connection closes
    return false;
  }

  // Applies what a frame does to the shared state. False when a permanent disconnect finds that
  // the client stopped first: the stop is the client's.
  bool Apply(FrameEffect effect) {
    switch (effect.kind) {
      case FrameEffect::Kind::kNone: break;
      case FrameEffect::Kind::kLoggedIn:
        // A session whose write was refused is over, whatever frames it still publishes.
        if (!write_error_) state_.authenticated.store(true, std::memory_order_release);
        break;
      case FrameEffect::Kind::kLoggedOut:
        state_.authenticated.store(false, std::memory_order_release);
        break;
      case FrameEffect::Kind::kStopped:
        state_.authenticated.store(false, std::memory_order_release);
        if (state_.request_shutdown()) return false;  // also wakes the ping thread
        server_stopped_ = ending_ = true;
        return true;
      case FrameEffect::Kind::kContractAssigned:
        state_.contracts.insert(effect.assigned.id, std::move(effect.assigned.contract));
        break;
      case FrameEffect::Kind::kContractsCleared: state_.contracts.clear(); break;
    }
    return true;
  }

  // The connection is over; unless the client stopped it, the application learns why. The flag
  // is cleared before the events go out, so that a handler reacting to them already finds
  // requests refused.
  bool Ended(RemoveReason reason, std::optional<Error> error = std::nullopt) {
    if (ClientStopped()) return false;
    ending_ = true;
    state_.authenticated.store(false, std::memory_order_release);
    if (error && !Publish(control_event({ControlEvent::Error{error->text()}}))) return false;
    Publish(control_event({ControlEvent::Disconnected{reason}}));
    return false;
  }

  // False when the loop ends (Claim()).
  bool Publish(VelaEvent&& event) {
    if (!Put(std::move(event))) return false;
    Flush();
    return true;
  }
  // The same, visible to the consumer at the next Flush() or Publish().
  bool Put(VelaEvent&& event) {
    VelaEvent* slot = Claim();
    if (slot == nullptr) return false;
    *slot = std::move(event);
    args_.ring->commit();
    return true;
  }

  void Flush() {
    args_.ring->flush();
    unflushed_frames_ = 0;
  }

  // Writes every queued command; false when the loop must end.
  bool DrainCommands() {
    Stream& stream = *args_.stream;
    for (;;) {
      IoCommand command;
      switch (args_.commands.try_recv(&command)) {
        case CommandReceiver::Status::kEmpty: return true;
        case CommandReceiver::Status::kDisconnected:
          KX_LOG(kDebug, log::target::kVela, "command channel disconnected, I/O thread exiting");
          state_.request_shutdown();
          return false;
        case CommandReceiver::Status::kValue: Flush(); break;  // a write may wait
      }
      if (std::holds_alternative<IoCommand::Shutdown>(command.value)) {
        state_.request_shutdown();
        return SendStop();
      }
      const auto& frame = std::get<IoCommand::WriteFrame>(command.value);
      Result<void> written = write_frame(stream, frame.code, frame.payload);
      if (written.ok() && frame.code == StreamMsgType::kPing) written = stream.flush();
      if (written.ok()) continue;
      KX_LOG(kWarn, log::target::kVela, "failed to write frame",
             {{"error", written.error().text()}});
      // An overlong payload never reached the stream; any other failure is the stream's, which
      // refuses every later write (no byte may follow half a frame), so the session is over.
      if (written.error().kind() == Error::Kind::kIo) {
        return WriteRefused(std::move(written).error());
      }
    }
  }

  // The session is over, but what the server sent before is not thrown away: the frame in hand
  // and every frame that has already arrived are published first, waiting for room as an ending
  // loop does (ReadFrames(), WaitForRoom()); then the write's Error and the Disconnected. Requests
  // are refused from now on, since none can be written.
  bool WriteRefused(Error error) {
    state_.authenticated.store(false, std::memory_order_release);
    write_error_ = std::move(error);
    ending_ = true;
    return true;
  }

  IoThreadArgs& args_;
  SharedState& state_;
  FrameReader reader_;
  FrameDecoder decoder_;
  int timeouts_ = 0;
  int unflushed_frames_ = 0;
  // The server's permanent disconnect set `shutdown`.
  bool server_stopped_ = false;
  // The session is over; what is left is publishing its last events.
  bool ending_ = false;
  // The write that the stream refused, until the Error event that reports it.
  std::optional<Error> write_error_;
};

}  // namespace

void io_loop(IoThreadArgs args) {
  // What the loop holds is the process's that runs it. In a child made by fork inside a handler
  // that the loop ran itself, the stream, the commands' lock and the ring are the parent's: the
  // child's copy of the loop returns, leaving them as they are.
  const ProcessBound<IoThreadArgs> held(std::make_unique<IoThreadArgs>(std::move(args)));
  IoThreadArgs& mine = **held.get();
  IoLoop(mine).Run();
  if (!held.here()) return;
  KX_LOG(kDebug, log::target::kVela, "vela-io thread exiting");
  // Close the connection first (no close notification), then let the consumer finish.
  mine.stream.reset();
  mine.ring->shutdown();
}

}  // namespace kestrix::vela
