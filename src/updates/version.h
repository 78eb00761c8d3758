#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ondrix::updates {

using Version = std::array<unsigned, 3>;

// Three dot-separated numbers of one to five ASCII digits, no leading zero
// unless the number is 0; anything else is not a version.
std::optional<Version> parse_version(std::string_view text);

}  // namespace ondrix::updates
