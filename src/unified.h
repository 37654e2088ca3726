// Copyright (c) Kestrix developers.
//
// unified::Kestrix: the one object the Python class wraps. It owns the historical client, keeps a
// copy of the credentials for the streaming login, and has a mutex-guarded slot for at most one
// streaming session. connect() connects the historical side only; streaming starts on demand.
//
// The object is shared between threads: every operation takes shared access. The historical
// client is used without any lock of this object, so endpoint calls never wait for a streaming
// operation; the slot's mutex serialises the streaming operations among themselves.

#ifndef KESTRIX_UNIFIED_H_
#define KESTRIX_UNIFIED_H_

#include <memory>
#include <mutex>

#include "auth/creds.h"
#include "config.h"
#include "direct/client.h"
#include "result.h"
#include "wiring.h"

namespace kestrix::unified {

class Kestrix {
 public:
  // Runs DirectClient::connect (login, channel, semaphore) and returns its error unchanged.
  // Streaming is not started. `wiring` is kept for the streaming connection.
  static Result<Kestrix> connect(const auth::Credentials& creds, DirectConfig config,
                                 const Wiring& wiring = Wiring::production());

  Kestrix(Kestrix&&) noexcept = default;
  Kestrix& operator=(Kestrix&&) noexcept = default;
  Kestrix(const Kestrix&) = delete;
  Kestrix& operator=(const Kestrix&) = delete;
  // Stops streaming, as stop_streaming() does, before the historical client goes.
  ~Kestrix();

  const direct::DirectClient& historical() const { return historical_; }
  const auth::Credentials& creds() const { return creds_; }
  const Wiring& wiring() const { return wiring_; }

  // Whether the slot holds a streaming session.
  bool is_streaming() const;
  // Ends streaming, if running; never fails.
  void stop_streaming() const;

 private:
  // The streaming slot: the session lives here while streaming runs. Behind a pointer so that the
  // client stays movable.
  struct StreamingSlot {
    std::mutex mu;
  };

  Kestrix(direct::DirectClient historical, auth::Credentials creds, Wiring wiring);

  direct::DirectClient historical_;
  auth::Credentials creds_;
  Wiring wiring_;
  std::unique_ptr<StreamingSlot> streaming_;
};

}  // namespace kestrix::unified

#endif  // KESTRIX_UNIFIED_H_
