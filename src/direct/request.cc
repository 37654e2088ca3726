// Copyright (c) Kestrix developers.

#include "direct/request.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>

namespace kestrix::direct {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;

constexpr std::string_view kContractField = "contract_spec";

// Copies one argument into `field` of `message`. A list field takes every text of a list, or a
// single text as its one element; a plain or optional string field takes a text (and SetString
// marks an optional field present whatever the text).
void Put(Message& message, const FieldDescriptor& field, const Arg& arg) {
  const Reflection& reflection = *message.GetReflection();
  if (const auto* text = std::get_if<std::string_view>(&arg)) {
    if (field.is_repeated()) {
      reflection.AddString(&message, &field, std::string(*text));
    } else {
      reflection.SetString(&message, &field, std::string(*text));
    }
    return;
  }
  assert(field.is_repeated() && "a list argument needs a list field");
  for (const std::string& text : std::get<std::span<const std::string>>(arg)) {
    reflection.AddString(&message, &field, text);
  }
}

// Puts the argument into the field of `message` named after it, if there is one.
bool PutNamed(Message& message, std::string_view param, const Arg& arg) {
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(std::string(param));
  if (field == nullptr) return false;
  Put(message, *field, arg);
  return true;
}

}  // namespace

BetaEndpoints::QueryInfo make_query_template(std::string_view session_uuid) {
  BetaEndpoints::QueryInfo info;
  info.mutable_auth_token()->set_session_uuid(std::string(session_uuid));
  (*info.mutable_client_info())["client"] = "terminal";
  info.set_client_name("native-kestrix");
  info.set_client_version(KESTRIX_VERSION);
  return info;
}

std::string encode_request(const Endpoint& endpoint, const BetaEndpoints::QueryInfo& info,
                           std::span<const Arg> args) {
  assert(args.size() == endpoint.params.size());
  const Descriptor* type =
      DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(endpoint.request_type));
  assert(type != nullptr && "every request type is compiled in");
  std::unique_ptr<Message> request(MessageFactory::generated_factory()->GetPrototype(type)->New());
  const Reflection& envelope = *request->GetReflection();
  envelope.MutableMessage(request.get(), type->FindFieldByNumber(1))->CopyFrom(info);
  // Taking the query mutably marks it present, so a query without fields still goes out.
  Message& query = *envelope.MutableMessage(request.get(), type->FindFieldByNumber(2));

  // The contract is present whenever the query has one. Every endpoint with a contract has all
  // four contract arguments, so its optional strike and right are always set.
  Message* contract = nullptr;
  if (const FieldDescriptor* field =
          query.GetDescriptor()->FindFieldByName(std::string(kContractField))) {
    contract = query.GetReflection()->MutableMessage(&query, field);
  }

  for (std::size_t i = 0; i < args.size(); ++i) {
    // An expiration travels twice: inside the contract and in the query's own field.
    bool placed = contract != nullptr && PutNamed(*contract, endpoint.params[i], args[i]);
    placed = PutNamed(query, endpoint.params[i], args[i]) || placed;
    assert(placed && "every argument reaches its request");
    (void)placed;
  }
  return request->SerializeAsString();
}

}  // namespace kestrix::direct
