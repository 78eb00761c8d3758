#include "bridge_message.h"

namespace ondrix {
namespace {

constexpr const char* kUnreadable = "Appel refusé : message illisible : ";
constexpr const char* kMalformed = "Appel refusé : message mal formé";
constexpr const char* kUnknownOrigin = "Appel refusé : origine inconnue";

bool is_text(const nlohmann::json& message, const char* member) {
  auto found = message.find(member);
  return found != message.end() && found->is_string();
}

bool is_count(const nlohmann::json& message, const char* member) {
  auto found = message.find(member);
  return found != message.end() && found->is_number_unsigned();
}

// The strings are moved out of the parsed message: a part is never copied
// on its way to the transfer that collects it.
std::string take_text(nlohmann::json& message, const char* member) {
  return std::move(message[member].get_ref<std::string&>());
}

bool is_part(const nlohmann::json& message) {
  return is_count(message, "transfer") && is_text(message, "member") && is_count(message, "index") &&
         is_text(message, "part");
}

bool is_call(const nlohmann::json& message) {
  auto bytes = message.find("bytes");
  auto transfer = message.find("transfer");
  return is_text(message, "name") && (bytes == message.end() || bytes->is_boolean()) &&
         (transfer == message.end() || transfer->is_number_unsigned());
}

BridgePart read_part(nlohmann::json& message) {
  BridgePart part;
  part.transfer = message["transfer"].get<std::uint64_t>();
  part.member = take_text(message, "member");
  part.index = message["index"].get<std::uint64_t>();
  part.text = take_text(message, "part");
  return part;
}

BridgeCall read_call(nlohmann::json& message) {
  BridgeCall call;
  call.name = take_text(message, "name");
  auto bytes = message.find("bytes");
  call.payload.bytes = bytes != message.end() && bytes->get<bool>();
  auto transfer = message.find("transfer");
  if (transfer != message.end()) call.transfer = transfer->get<std::uint64_t>();
  auto args = message.find("args");
  call.payload.args = args == message.end() ? nlohmann::json::object() : std::move(*args);
  return call;
}

}  // namespace

std::string malformed_bridge_message() { return kMalformed; }

std::optional<std::string> read_bridge_message(std::string_view text, std::string_view key, BridgeMessage& out) {
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return kUnreadable + std::string(e.what());
  }
  if (!message.is_object() || !is_text(message, "key")) return kMalformed;
  const bool part = message.contains("part");
  if (part ? !is_part(message) : !is_call(message)) return kMalformed;
  if (message["key"].get_ref<const std::string&>() != key) return kUnknownOrigin;
  if (part) {
    out = read_part(message);
  } else {
    out = read_call(message);
  }
  return std::nullopt;
}

}  // namespace ondrix
