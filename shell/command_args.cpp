/*
 * Looks up the arguments of one call by key and throws an ArgumentRefusal with the text for the
 * page when one is missing or of the wrong type. Every reader goes through find, directly or by
 * way of require, so a bytes payload is refused before any key is looked at. The take_ methods
 * move a value out when the payload is owned and copy it otherwise.
 */
#include "command_args.h"

#include "lib/json/json_depth.h"

namespace ondrix {
namespace {

// The JSON reader's own account of what it found, as in "invalid type: string
// "true", expected a boolean".
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    // A number is quoted as JSON writes it: 42 gives "integer `42`", while 1.0 gives "floating
    // point `1.0`".
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

}  // namespace

std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& description) {
  return "invalid args `" + key + "` for command `" + command + "`: " + description;
}

// Keeps a reference, so the payload must outlive this object. owned_ stays null, which makes the
// take_ methods copy.
Arguments::Arguments(std::string command, const Payload& payload)
    : command_(std::move(command)), payload_(payload) {}

Arguments::Arguments(std::string command, Payload& payload)
    : command_(std::move(command)), payload_(payload), owned_(&payload) {}

const nlohmann::json* Arguments::find(const std::string& key) const {
  if (payload_.bytes) {
    throw ArgumentRefusal("command " + command_ + " expected a value for key " + key +
                          " but the IPC call used a bytes payload");
  }
  // Arguments that are not an object hold no keys, so require reports the key as missing.
  if (!payload_.args.is_object()) return nullptr;
  auto it = payload_.args.find(key);
  // A key whose value is null counts as found: text then refuses it as a wrong type, while
  // optional_text takes it as absent.
  return it == payload_.args.end() ? nullptr : &*it;
}

const nlohmann::json& Arguments::require(const std::string& key) const {
  const nlohmann::json* found = find(key);
  if (!found) throw ArgumentRefusal("command " + command_ + " missing required key " + key);
  return *found;
}

void Arguments::invalid(const std::string& key, const nlohmann::json& found,
                        const char* expected) const {
  invalid(key, "invalid type: " + describe(found) + ", expected " + expected);
}

void Arguments::invalid(const std::string& key, const std::string& description) const {
  throw ArgumentRefusal(invalid_args_text(command_, key, description));
}

std::string Arguments::text(const std::string& key) const {
  const nlohmann::json& v = require(key);
  if (!v.is_string()) invalid(key, v, "a string");
  return v.get<std::string>();
}

std::string Arguments::text(const std::string& key, std::size_t most) const {
  const nlohmann::json& v = require(key);
  if (!v.is_string()) invalid(key, v, "a string");
  // Measured through a reference, in bytes: "é" counts as 2 in UTF-8. A text of exactly `most`
  // bytes passes.
  const std::string& found = v.get_ref<const std::string&>();
  if (found.size() > most) invalid(key, "text of " + std::to_string(found.size()) + " bytes, expected at most " + std::to_string(most));
  return found;
}

std::string Arguments::take_text(const std::string& key) {
  if (!owned_) return text(key);
  const nlohmann::json& v = require(key);
  if (!v.is_string()) invalid(key, v, "a string");
  // payload_ and owned_ refer to the same payload, so the checks above hold for this move. The key
  // stays behind with a moved-from string, so take each text once.
  return std::move(owned_->args[key].get_ref<std::string&>());
}

bool Arguments::boolean(const std::string& key) const {
  const nlohmann::json& v = require(key);
  if (!v.is_boolean()) invalid(key, v, "a boolean");
  return v.get<bool>();
}

nlohmann::json Arguments::value(const std::string& key) const {
  const nlohmann::json& v = require(key);
  if (nests_deeper_than(v, kOutsideJsonDepth)) invalid(key, nesting_refusal(kOutsideJsonDepth));
  return v;
}

nlohmann::json Arguments::stored_value(const std::string& key) const { return require(key); }

nlohmann::json Arguments::take_stored_value(const std::string& key) {
  if (!owned_) return stored_value(key);
  // Called for its refusals alone: without it, operator[] would insert a null for a missing key.
  // After the move the stored value is null.
  require(key);
  return std::move(owned_->args[key]);
}

std::optional<std::string> Arguments::optional_text(const std::string& key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid(key, *v, "a string");
  return v->get<std::string>();
}

}  // namespace ondrix
