/*
 * Turns one text message from the page into a call, a part or a take, or into the refusal to send
 * back. read_bridge_message parses within a depth limit, checks the shape, then the key, and only
 * then moves the strings out. The is_ functions must pass before their read_ counterparts run, as
 * those take members without checking them again. A message nested too deep is read a second time
 * by DeepArgument, just to name the argument at fault.
 */
#include "bridge_message.h"

#include "command_args.h"
#include "lib/json/json_depth.h"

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
  // The parser stores a whole number without a sign as unsigned, so -1 and 1.5 are both refused.
  auto found = message.find(member);
  return found != message.end() && found->is_number_unsigned();
}

// The strings are moved out of the parsed message: a part is never copied
// on its way to the transfer that collects it.
std::string take_text(nlohmann::json& message, const char* member) {
  // Needs is_text to have passed: get_ref throws on another type, and [] would add a missing
  // member as null.
  return std::move(message[member].get_ref<std::string&>());
}

bool is_part(const nlohmann::json& message) {
  return is_count(message, "transfer") && is_text(message, "member") && is_count(message, "index") &&
         is_text(message, "part");
}

bool is_take(const nlohmann::json& message) { return is_count(message, "answer") && is_count(message, "index"); }

// `bytes` and `transfer` may be absent but not of another type. `args` is not checked here, so it
// can be any JSON value.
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
  // A call without arguments gets an empty object rather than null.
  call.payload.args = args == message.end() ? nlohmann::json::object() : std::move(*args);
  return call;
}

// A message is the object of a call, its arguments one more object: an
// argument may nest as deep as a stored company, and no deeper.
constexpr std::size_t kMessageDepth = kStoredJsonDepth + 2;

// Where a message too deep to build went too deep: the call's name and the
// argument, read as the parser passes them by, so that the refusal names them
// as it names any other unfit argument.
class DeepArgument final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Gives nothing unless both names were found, and the caller then falls back on the parser's own
  // error. It is asked after the whole text is read, so `name` may come after `args`.
  std::optional<std::string> refusal() const {
    if (name_.empty() || argument_.empty()) return std::nullopt;
    return invalid_args_text(name_, argument_, nesting_refusal(kStoredJsonDepth));
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    // Depth 1 is the message's own object; a "name" deeper inside the arguments is passed over.
    if (depth_ == 1 && top_key_ == "name") name_ = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool key(string_t& value) override {
    if (depth_ == 1) top_key_ = value;
    if (depth_ == 2) argument_key_ = value;
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open() {
    // The message is level 1 and `args` level 2, so an argument's own outermost container is level
    // 3, and one nested kStoredJsonDepth deep just reaches the limit. The first argument to pass
    // it is kept. Reading goes on afterwards, since the call's name may still follow.
    if (++depth_ > kMessageDepth && argument_.empty() && top_key_ == "args") argument_ = argument_key_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  // Containers open at this point; scalars do not count.
  std::size_t depth_ = 0;
  std::string top_key_, argument_key_, name_, argument_;
};

}  // namespace

std::string malformed_bridge_message() { return kMalformed; }

std::optional<std::string> read_bridge_message(std::string_view text, std::string_view key, BridgeMessage& out) {
  BoundedJson parsed = parse_json_within(text, kMessageDepth);
  if (!parsed.value) {
    DeepArgument deep;
    // Text that is also malformed further on makes this second reading fail, and the parser's
    // error is reported instead.
    if (parsed.too_deep && nlohmann::json::sax_parse(text, &deep)) {
      if (std::optional<std::string> refused = deep.refusal()) return refused;
    }
    return kUnreadable + parsed.error;
  }
  nlohmann::json& message = *parsed.value;
  if (!message.is_object() || !is_text(message, "key")) return kMalformed;
  // The member present decides the kind, `part` before `answer` and a call otherwise. The message
  // must then fit that kind: one with `part` but no `member` is malformed even if it would pass as
  // a call.
  const bool part = message.contains("part");
  const bool take = !part && message.contains("answer");
  if (part ? !is_part(message) : take ? !is_take(message) : !is_call(message)) return kMalformed;
  // Compared before `out` is written. A refusal therefore leaves `out` as it was, and on_message
  // counts on this: it reads its default BridgeCall when a message is refused.
  if (message["key"].get_ref<const std::string&>() != key) return kUnknownOrigin;
  if (part) {
    out = read_part(message);
  } else if (take) {
    out = BridgeTake{message["answer"].get<std::uint64_t>(), message["index"].get<std::uint64_t>()};
  } else {
    out = read_call(message);
  }
  return std::nullopt;
}

}  // namespace ondrix
