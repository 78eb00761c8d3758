/*
 * Turns bytes into Base64 text and back, three bytes to four characters of six bits each. Both
 * directions share one alphabet: encoding indexes it directly, decoding uses its inverse, a
 * 256-entry table built at compile time. Decoding refuses the whole text at the first fault and
 * gives no partial result.
 */
#include "lib/base/base64.h"

#include <array>
#include <cstdint>

namespace ondrix {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotBase64 = -1;

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kNotBase64;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kDecoding = decoding_table();

// The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
int sextet(char c) { return kDecoding[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += kAlphabet[(n >> 6) & 63];
    text += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kAlphabet[(n >> 18) & 63];
    text += kAlphabet[(n >> 12) & 63];
    text += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two "=" are set aside here; one anywhere else reaches the table and is refused.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  const std::size_t data_end = text.size() - padding;
  std::uint32_t n = 0;
  int held = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    int value = sextet(text[i]);
    if (value == kNotBase64) return std::nullopt;
    n = (n << 6) | static_cast<std::uint32_t>(value);
    if (++held == 4) {
      bytes += static_cast<char>((n >> 16) & 0xFF);
      bytes += static_cast<char>((n >> 8) & 0xFF);
      bytes += static_cast<char>(n & 0xFF);
      n = 0;
      held = 0;
    }
  }
  // The last group: two or three characters carry one or two bytes, and the
  // bits beyond them must be zero.
  if (held == 2) {
    // Two characters hold 12 bits, of which 8 are data: "TQ==" gives 1232, whose low four bits are
    // zero, and 1232 >> 4 is 77, "M"; "TR==" leaves a 1 there and is refused.
    if (n & 0x0F) return std::nullopt;
    bytes += static_cast<char>((n >> 4) & 0xFF);
  } else if (held == 3) {
    if (n & 0x03) return std::nullopt;
    bytes += static_cast<char>((n >> 10) & 0xFF);
    bytes += static_cast<char>((n >> 2) & 0xFF);
  } else if (held != 0) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace ondrix
