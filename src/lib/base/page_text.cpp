/*
 * Decodes UTF-8 strictly into code points, and tests and trims spacing on these rather than on
 * bytes, so a two-byte space such as U+00A0 counts as one character. A malformed sequence makes
 * the whole decode fail. One spacing rule, is_page_spacing, stands behind both trimming and the
 * blank test.
 */
#include "lib/base/page_text.h"

#include <algorithm>

namespace ondrix {

std::optional<CodePoints> decode_utf8(std::string_view text) {
  CodePoints out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t c;
    // The smallest value that needs this length: the bytes C0 80 decode to 0, below 0x80, and are
    // refused.
    char32_t lowest;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, lowest = 0x10000;
    } else {
      return std::nullopt;
    }
    // The lead byte and its followers must all fit, or the loop below would read past the end.
    if (text.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

bool is_page_spacing(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

CodePoints trim_page_spacing(const CodePoints& text) {
  auto first = std::find_if_not(text.begin(), text.end(), is_page_spacing);
  // The backward search stops at first, so text of spacing alone gives an empty range instead of
  // crossing over.
  auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), is_page_spacing).base();
  return CodePoints(first, last);
}

bool is_blank_text(std::string_view text) {
  const std::optional<CodePoints> decoded = decode_utf8(text);
  return decoded && std::all_of(decoded->begin(), decoded->end(), is_page_spacing);
}

}  // namespace ondrix
