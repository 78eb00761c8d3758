#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrix {

using PinHash = std::array<std::uint8_t, 32>;

// PBKDF2 with HMAC-SHA256 over the code's own UTF-8 bytes, neither trimmed nor
// normalised: the same keystrokes always give the same hash.
PinHash derive_pin_hash(std::string_view code, const std::vector<std::uint8_t>& salt);

// 32 bytes from the operating system's generator, fit for key material.
std::vector<std::uint8_t> new_cost_salt();

// Looks at every byte before answering, so that the time taken tells nothing
// about where a guess first differs.
bool same_hash(const std::vector<std::uint8_t>& stored, const PinHash& derived);

// Standard Base64, with "+" and "/", padded with "=".
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace ondrix
