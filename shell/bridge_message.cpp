#include "bridge_message.h"

namespace ondrix {
namespace {

constexpr const char* kUnreadable = "Appel refusé : message illisible : ";
constexpr const char* kMalformed = "Appel refusé : message mal formé";
constexpr const char* kUnknownOrigin = "Appel refusé : origine inconnue";

bool is_text(const nlohmann::json& call, const char* member) {
  auto found = call.find(member);
  return found != call.end() && found->is_string();
}

}  // namespace

std::string malformed_bridge_message() { return kMalformed; }

std::optional<std::string> read_bridge_message(std::string_view text, std::string_view key, BridgeCall& call) {
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return kUnreadable + std::string(e.what());
  }
  if (!message.is_object() || !is_text(message, "key") || !is_text(message, "name")) return kMalformed;
  auto bytes = message.find("bytes");
  if (bytes != message.end() && !bytes->is_boolean()) return kMalformed;
  if (message["key"].get_ref<const std::string&>() != key) return kUnknownOrigin;

  call.name = message["name"].get<std::string>();
  call.payload.bytes = bytes != message.end() && bytes->get<bool>();
  auto args = message.find("args");
  call.payload.args = args == message.end() ? nlohmann::json::object() : std::move(*args);
  return std::nullopt;
}

}  // namespace ondrix
