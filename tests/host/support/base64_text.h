/*
 * Encodes bytes as Base64, packing three at a time into a 24-bit group written as four letters,
 * with '=' where the last group lacks bytes; empty input gives an empty text.
 */
#pragma once

#include <string>
#include <string_view>

// Standard Base64 with padding, as the page's encoder writes it.
inline std::string base64_text(std::string_view bytes) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 letters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast keeps a byte above 127 from being sign-extended over the group.
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text.push_back(kLetters[(group >> 18) & 63]);
    text.push_back(kLetters[(group >> 12) & 63]);
    text.push_back(i + 1 < bytes.size() ? kLetters[(group >> 6) & 63] : '=');
    text.push_back(i + 2 < bytes.size() ? kLetters[group & 63] : '=');
  }
  return text;
}
