/*
 * Decodes Base64 through a lookup table built at compile time, which gives each byte its six-bit
 * value or the refusal mark; six bits go in per letter and a byte comes out once eight are held.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace ondrix::document_actions {
namespace {

constexpr std::uint8_t kNotBase64 = 0xFF;

constexpr std::array<std::uint8_t, 256> alphabet() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotBase64);
  constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < letters.size(); ++i) values[static_cast<unsigned char>(letters[i])] = static_cast<std::uint8_t>(i);
  return values;
}

constexpr std::array<std::uint8_t, 256> kValues = alphabet();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so the second-last one exists. An "="
  // further forward stays among the letters, where the table refuses it.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t letters = text.size() - padding;

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < letters; ++i) {
    std::uint8_t value = kValues[static_cast<unsigned char>(text[i])];
    if (value == kNotBase64) return std::nullopt;
    bits = (bits << 6) | value;
    held += 6;
    // "TQ==" gives 19 and 16, so bits is 1232: shifted right by 4 it yields 77, "M", and the four
    // bits left are zero. "TR==" leaves a 1 there and is refused.
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // What is left over after the last whole byte must be zero bits, else two
  // texts would decode to the same bytes.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace ondrix::document_actions
