#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace ondrix {

// Text as Unicode code points, so that length limits count characters, not
// bytes.
using CodePoints = std::vector<char32_t>;

// The code points of UTF-8 text, or nothing when the bytes are not valid
// UTF-8 (a damaged file): such a value is refused, never guessed at.
std::optional<CodePoints> decode_utf8(std::string_view text);

// The spacing the page's `trim` removes (ASCII spacing and line breaks,
// no-break space, the Unicode space separators, line and paragraph
// separators, the byte-order mark). The host trims with the same set, so a
// value the page calls blank is blank here too, and the contact rules accept
// the same spacing around and inside a value on both sides.
bool is_page_spacing(char32_t c);

// The value without the spacing around it.
CodePoints trim_page_spacing(const CodePoints& text);

// Whether the page would find the text empty once trimmed. Bytes that are not
// UTF-8 are not blank: they are something, if not text.
bool is_blank_text(std::string_view text);

}  // namespace ondrix
