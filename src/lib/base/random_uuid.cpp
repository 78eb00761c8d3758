/*
 * Fills 16 bytes from getrandom, stamps the version and variant bits over them and writes them as
 * hexadecimal, throwing if the source fails.
 */
#include "lib/base/random_uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace ondrix {

std::string random_uuid_v4() {
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  // A call may give fewer bytes than asked, so each round continues after those already filled.
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("source aléatoire indisponible");
    }
    filled += static_cast<std::size_t>(n);
  }
  // Byte 6 becomes 0x40 to 0x4F and byte 8 0x80 to 0xBF; the other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace ondrix
