#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace ondrix {

// A contact value as Unicode code points, so that length limits count
// characters, not bytes.
using CodePoints = std::vector<char32_t>;

// The code points of UTF-8 text, or nothing when the bytes are not valid
// UTF-8 (a damaged file): such a value is refused, never guessed at.
std::optional<CodePoints> decode_utf8(std::string_view text);

// The one set of spacing characters that both sides accept around and
// inside a contact value: the page's trim set (ASCII spacing and line
// breaks, no-break space, the Unicode space separators, line and paragraph
// separators, the byte-order mark).
bool is_contact_spacing(char32_t c);

// The value without the spacing characters around it.
CodePoints trim_contact_spacing(const CodePoints& text);

}  // namespace ondrix
