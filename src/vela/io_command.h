// Copyright (c) Kestrix developers.
//
// IoCommand: a message on the command channel into the I/O thread, the only way to reach the
// connection once the login is done. The client's methods and the ping thread send; the I/O
// thread receives between reads, in the order sent.

#ifndef KESTRIX_VELA_IO_COMMAND_H_
#define KESTRIX_VELA_IO_COMMAND_H_

#include <cstdint>
#include <variant>
#include <vector>

#include "vela/channel.h"
#include "vela/framing.h"

namespace kestrix::vela {

struct IoCommand {
  // Write one frame.
  struct WriteFrame {
    StreamMsgType code;
    std::vector<uint8_t> payload;
  };
  // Send STOP and end the I/O thread.
  struct Shutdown {};

  std::variant<WriteFrame, Shutdown> value;
};

using CommandSender = Sender<IoCommand>;
using CommandReceiver = Receiver<IoCommand>;

}  // namespace kestrix::vela

#endif  // KESTRIX_VELA_IO_COMMAND_H_
