// Copyright (c) Kestrix developers.

#include "direct/service_client.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/rpc_method.h>
#include <grpcpp/support/sync_stream.h>

#include <utility>
#include <vector>

#include "direct/grpc_runtime.h"

namespace kestrix::direct {

namespace {

// gRPC's own default for the largest response message.
constexpr size_t kDefaultMaxDecodingMessageSize = 4 * 1024 * 1024;

constexpr int kOutOfRange = 11;
constexpr int kInternal = 13;

}  // namespace

struct ResponseStream::Call {
  GrpcUse use;                  // first made, last gone: covers everything gRPC does for the call
  grpc::ClientContext context;  // outlives the reader
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader;
  size_t max_message_size = 0;
  // The bytes of a message that arrived in several slices; reused from message to message.
  std::string scratch;
  bool finished = false;
};

ResponseStream::ResponseStream(std::unique_ptr<Call> call) : call_(std::move(call)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;

ResponseStream::~ResponseStream() {
  if (call_ != nullptr && !call_->finished) {
    call_->context.TryCancel();
    (void)call_->reader->Finish();
  }
}

void ResponseStream::Fail(int code, std::string message) {
  call_->context.TryCancel();
  (void)call_->reader->Finish();
  call_->finished = true;
  status_ = Status{code, std::move(message), {}};
}

void ResponseStream::Cancel() const {
  if (call_ != nullptr) call_->context.TryCancel();
}

bool ResponseStream::Next(decode::ResponseData* chunk) {
  if (call_ == nullptr || call_->finished) return false;

  grpc::ByteBuffer message;
  if (!call_->reader->Read(&message)) {
    const grpc::Status end = call_->reader->Finish();
    call_->finished = true;
    status_ = Status{static_cast<int>(end.error_code()), end.error_message(), {}};
    return false;
  }

  const size_t size = message.Length();
  if (size > call_->max_message_size) {
    Fail(kOutOfRange, "Error, decoded message length too large: found " + std::to_string(size) +
                          " bytes, the limit is: " + std::to_string(call_->max_message_size) +
                          " bytes");
    return false;
  }

  // Decode in place when the message sits in one slice; gather it otherwise.
  std::string_view bytes;
  grpc::Slice single;
  if (message.TrySingleSlice(&single).ok()) {
    bytes = std::string_view(reinterpret_cast<const char*>(single.begin()), single.size());
  } else {
    std::vector<grpc::Slice> slices;
    (void)message.Dump(&slices);
    std::string& scratch = call_->scratch;
    scratch.clear();
    scratch.reserve(size);
    for (const grpc::Slice& s : slices) {
      scratch.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    bytes = scratch;
  }

  Result<decode::ResponseData> decoded = decode::decode_response_data(bytes);
  if (!decoded.ok()) {
    Fail(kInternal, decoded.error().detail());
    return false;
  }
  *chunk = std::move(decoded).value();
  return true;
}

BetaVelmoraClient::BetaVelmoraClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)), max_decoding_message_size_(kDefaultMaxDecodingMessageSize) {}

ResponseStream BetaVelmoraClient::Call(std::string_view path, std::string_view request) const {
  auto call = std::make_unique<ResponseStream::Call>();
  call->max_message_size = max_decoding_message_size_;

  // The method is named by its path only; gRPC copies the name when it creates the call.
  const std::string name(path);
  const grpc::internal::RpcMethod method(name.c_str(), grpc::internal::RpcMethod::SERVER_STREAMING);
  grpc::Slice slice(request.data(), request.size());
  const grpc::ByteBuffer body(&slice, 1);
  call->reader.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
      channel_.get(), method, &call->context, body));
  return ResponseStream(std::move(call));
}

}  // namespace kestrix::direct
