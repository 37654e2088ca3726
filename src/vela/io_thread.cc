// Copyright (c) Kestrix developers.

#include "vela/io_thread.h"

#include <optional>
#include <string_view>
#include <utility>

#include "log.h"
#include "vela/frame_decoder.h"
#include "vela/framing.h"
#include "vela/protocol.h"

namespace kestrix::vela {

namespace {

constexpr std::string_view kTarget = "kestrix::vela";

using types::RemoveReason;

VelaEvent Control(ControlEvent event) { return VelaEvent{std::move(event)}; }

class IoLoop {
 public:
  explicit IoLoop(IoThreadArgs& args)
      : args_(args),
        state_(*args.state),
        reader_(*args.stream),
        decoder_(state_.authenticated, state_.shutdown, state_.contracts, args.derive_ohlcvc) {}

  void Run() {
    if (!Publish(Control({ControlEvent::LoginSuccess{args_.permissions}}))) return;
    bool shutdown_seen = false;
    for (;;) {
      if (!ReadOnce()) return;
      if (!DrainCommands()) return;
      if (state_.shutdown.load(std::memory_order_acquire)) {
        // A stop from the client is followed by its Shutdown command: one more pass lets the
        // STOP frame go out even when the flag was seen before the command arrived.
        if (shutdown_seen || stopped_by_server_) return;
        shutdown_seen = true;
      }
    }
  }

 private:
  // One read and what follows from it; false when the connection has ended.
  bool ReadOnce() {
    FrameRead read = reader_.read_frame_into();
    switch (read.kind()) {
      case FrameRead::Kind::kFrame: {
        timeouts_ = 0;
        const bool was_shutdown = state_.shutdown.load(std::memory_order_acquire);
        DecodedFrame out = decoder_.decode_frame(read.frame().code, read.frame().payload);
        if (!was_shutdown && state_.shutdown.load(std::memory_order_acquire)) {
          stopped_by_server_ = true;  // a permanent disconnect: wake the ping thread too
          state_.notify();
        }
        if (out.first && !Publish(std::move(*out.first))) return false;
        if (out.second && !Publish(std::move(*out.second))) return false;
        return true;
      }
      case FrameRead::Kind::kEnd:
        KX_LOG(kWarn, kTarget, "VELA connection closed by server");
        return Ended(RemoveReason::kUnspecified);
      case FrameRead::Kind::kTimeout:
        if (++timeouts_ < args_.max_timeouts) return true;
        {
          const auto ms = static_cast<long long>(args_.silence.count());
          KX_LOG(kWarn, kTarget, "VELA read timed out (no data for " + std::to_string(ms) + "ms)",
                 {{"timeout_ms", ms}});
        }
        return Ended(RemoveReason::kTimedOut);
      case FrameRead::Kind::kError:
        KX_LOG(kError, kTarget, "VELA read error", {{"error", read.error().text()}});
        return Ended(RemoveReason::kUnspecified);
    }
    return false;
  }

  // The connection is over. The flag is cleared before the event goes out, so that a handler
  // reacting to the event already finds requests refused.
  bool Ended(RemoveReason reason) {
    state_.authenticated.store(false, std::memory_order_release);
    ControlEvent disconnected;
    disconnected.value.emplace<ControlEvent::Disconnected>(reason);
    Publish(Control(std::move(disconnected)));
    return false;
  }

  // False once the consumer has gone: nothing can reach the application any more, so the
  // connection is ended rather than read on in vain.
  bool Publish(VelaEvent event) {
    if (args_.ring->publish(std::move(event))) return true;
    KX_LOG(kError, kTarget, "event consumer has gone; ending the VELA connection");
    state_.authenticated.store(false, std::memory_order_release);
    return false;
  }

  // Writes every queued command; false when the loop must end.
  bool DrainCommands() {
    Stream& stream = *args_.stream;
    for (;;) {
      IoCommand command;
      switch (args_.commands.try_recv(&command)) {
        case CommandReceiver::Status::kEmpty: return true;
        case CommandReceiver::Status::kDisconnected:
          KX_LOG(kDebug, kTarget, "command channel disconnected, I/O thread exiting");
          state_.request_shutdown();
          return false;
        case CommandReceiver::Status::kValue: break;
      }
      if (std::holds_alternative<IoCommand::Shutdown>(command.value)) {
        const std::vector<uint8_t> stop = build_stop_payload();
        if (write_frame(stream, StreamMsgType::kStop, stop).ok()) (void)stream.flush();
        KX_LOG(kDebug, kTarget, "sent STOP, I/O thread exiting");
        state_.request_shutdown();
        return false;
      }
      const auto& frame = std::get<IoCommand::WriteFrame>(command.value);
      Result<void> written = write_frame(stream, frame.code, frame.payload);
      if (written.ok() && frame.code == StreamMsgType::kPing) written = stream.flush();
      if (!written.ok()) {
        KX_LOG(kWarn, kTarget, "failed to write frame", {{"error", written.error().text()}});
      }
    }
  }

  IoThreadArgs& args_;
  SharedState& state_;
  FrameReader reader_;
  FrameDecoder decoder_;
  int timeouts_ = 0;
  bool stopped_by_server_ = false;
};

}  // namespace

void io_loop(IoThreadArgs args) {
  IoLoop(args).Run();
  KX_LOG(kDebug, kTarget, "vela-io thread exiting");
  // Close the connection first (no close notification), then let the consumer finish.
  args.stream.reset();
  args.ring->shutdown();
}

}  // namespace kestrix::vela
