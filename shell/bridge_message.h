#pragma once

#include "invoke.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ondrix {

// One call as the bridge script sends it: {key, name, bytes, args}, and
// `transfer` when some of its text arguments came ahead in parts.
struct BridgeCall {
  std::string name;
  Payload payload;
  std::optional<std::uint64_t> transfer;
};

// One part of a long text argument: {key, transfer, member, index, part}.
// A backup of several hundred megabytes crosses the bridge this way, so that
// neither side ever holds it as one more message.
struct BridgePart {
  std::uint64_t transfer = 0;
  std::string member;
  std::uint64_t index = 0;
  std::string text;
};

// The page taking one part of a long reply: {key, answer, index}.
struct BridgeTake {
  std::uint64_t answer = 0;
  std::uint64_t index = 0;
};

using BridgeMessage = std::variant<BridgeCall, BridgePart, BridgeTake>;

// Reads one message of the page. Anything but a call, a part or a take of the bridge
// script holding this run's key, whatever its shape, answers the text that
// refuses it; nothing the page sends can make the host fail.
std::optional<std::string> read_bridge_message(std::string_view text, std::string_view key, BridgeMessage& message);

// The refusal of a message that is not text at all.
std::string malformed_bridge_message();

}  // namespace ondrix
