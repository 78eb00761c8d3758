#pragma once

#include "invoke.h"

#include <optional>
#include <string>
#include <string_view>

namespace ondrix {

// One call as the bridge script sends it: {key, name, bytes, args}.
struct BridgeCall {
  std::string name;
  Payload payload;
};

// Reads one message of the page. Anything but a call of the bridge script
// holding this run's key, whatever its shape, answers the text that refuses
// it; nothing the page sends can make the host fail.
std::optional<std::string> read_bridge_message(std::string_view text, std::string_view key, BridgeCall& call);

// The refusal of a message that is not text at all.
std::string malformed_bridge_message();

}  // namespace ondrix
