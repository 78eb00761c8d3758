#include "ascii_json.h"

#include <cstdint>

namespace ondrix {
namespace {

constexpr char32_t kReplacement = 0xfffd;

void append_unit(std::string& out, std::uint32_t unit) {
  constexpr const char* kHex = "0123456789abcdef";
  const char escape[] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
  out.append(escape, sizeof escape);
}

void append_character(std::string& out, char32_t character) {
  if (character < 0x10000) return append_unit(out, character);
  character -= 0x10000;
  // U+1F600 less 0x10000 is 0xf600: its upper bits give d83d and its lower ten de00.
  append_unit(out, 0xd800 + (character >> 10));
  append_unit(out, 0xdc00 + (character & 0x3ff));
}

// The character starting at `at` (not ASCII), and how many bytes it takes; a
// sequence that is not the shortest UTF-8 of a scalar value is one byte of
// U+FFFD.
char32_t read_character(std::string_view utf8, std::size_t at, std::size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(utf8[at]);
  length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  // The mask strips the length bits from the lead byte: for c3 a9 it leaves 3, and the loop shifts
  // in 0x29 to make 0xe9.
  char32_t character = lead & (0x7f >> length);
  bool whole = length > 1 && lead < 0xf5 && at + length <= utf8.size();
  for (std::size_t next = 1; whole && next < length; ++next) {
    const unsigned char byte = static_cast<unsigned char>(utf8[at + next]);
    whole = (byte & 0xc0) == 0x80;
    character = (character << 6) | (byte & 0x3f);
  }
  // Indexed by length, the least value each may encode: c0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (!whole || character < kLeast[length] || character > 0x10ffff || (character >= 0xd800 && character < 0xe000)) {
    // Only the lead byte is used up, so the bytes after it are read afresh.
    length = 1;
    return kReplacement;
  }
  return character;
}

}  // namespace

void append_ascii_json(std::string& out, std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t plain = at;
    while (plain < utf8.size() && static_cast<unsigned char>(utf8[plain]) < 0x80) ++plain;
    out.append(utf8, at, plain - at);
    if (plain == utf8.size()) return;
    std::size_t length = 0;
    append_character(out, read_character(utf8, plain, length));
    at = plain + length;
  }
}

}  // namespace ondrix
