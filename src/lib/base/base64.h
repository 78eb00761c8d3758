#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrix {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), "=" padding written
// and required.
std::string base64_encode(std::string_view bytes);

// Strict: only the alphabet, a length that is a multiple of four, canonical
// padding, spare bits zero, no spaces or line breaks. Anything else is not
// Base64, so that one file has exactly one text form.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ondrix
