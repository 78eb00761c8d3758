#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ondrix {

using PinHash = std::array<std::uint8_t, 32>;

// PBKDF2 with HMAC-SHA256 over the code's own UTF-8 bytes, neither trimmed nor
// normalised: the same keystrokes always give the same hash.
PinHash derive_pin_hash(std::string_view code, std::string_view salt);

// 32 bytes from the operating system's generator, fit for key material.
std::string new_cost_salt();

// Looks at every byte before answering, so that the time taken tells nothing
// about where a guess first differs.
bool same_hash(std::string_view stored, const PinHash& derived);

std::string_view hash_bytes(const PinHash& hash);

}  // namespace ondrix
