#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondrix::document_actions {

// Standard Base64 as the page's encoder writes it: the RFC 4648 alphabet with
// "+" and "/", "=" padding to a whole group of four, nothing else (no spaces,
// no line breaks), and the unused bits of the last character zero, so that
// each byte string has exactly one accepted text. Nothing for any other text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace ondrix::document_actions
