// Copyright (c) Kestrix developers.

#include "unified.h"

#include <utility>

namespace kestrix::unified {

Kestrix::Kestrix(direct::DirectClient historical, auth::Credentials creds, Wiring wiring)
    : historical_(std::move(historical)),
      creds_(std::move(creds)),
      wiring_(std::move(wiring)),
      streaming_(std::make_unique<StreamingSlot>()) {}

Kestrix::~Kestrix() { stop_streaming(); }

Result<Kestrix> Kestrix::connect(const auth::Credentials& creds, DirectConfig config,
                                 const Wiring& wiring) {
  Result<direct::DirectClient> historical =
      direct::DirectClient::connect(creds, std::move(config), wiring);
  if (!historical.ok()) return std::move(historical).error();
  return Kestrix(std::move(historical).value(), creds, wiring);
}

bool Kestrix::is_streaming() const {
  if (streaming_ == nullptr) return false;  // moved from
  std::lock_guard lock(streaming_->mu);
  return false;  // no session can be started yet, so the slot is always empty
}

void Kestrix::stop_streaming() const {
  if (streaming_ == nullptr) return;
  std::lock_guard lock(streaming_->mu);
}

}  // namespace kestrix::unified
