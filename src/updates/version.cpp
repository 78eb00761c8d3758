/*
 * Reads a version from left to right, consuming each part with its dot and giving up at the first
 * departure from the form.
 */
#include "updates/version.h"

namespace ondrix::updates {

std::optional<Version> parse_version(std::string_view text) {
  Version version{};
  for (std::size_t part = 0; part < 3; ++part) {
    std::size_t end = part < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(0, end);
    if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    version[part] = value;
    text.remove_prefix(part < 2 ? end + 1 : end);
  }
  return version;
}

}  // namespace ondrix::updates
