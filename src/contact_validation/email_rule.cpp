/*
 * Judges an address in narrowing steps: the bytes are decoded and trimmed, blank text is accepted,
 * length and ASCII are checked, and the rest is split at "@" into a local part and a domain with a
 * rule each. The domain is split again into labels.
 */
#include "contact_validation/contact_rules.h"
#include "lib/base/page_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ondrix {
namespace {

constexpr std::size_t kMaxAddress = 254;
constexpr std::size_t kMaxLocalPart = 64;
constexpr std::size_t kMaxLabel = 63;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool local_part_character(char c) {
  return ascii_letter(c) || ascii_digit(c) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", which is how a doubled dot in a domain gets
// refused. The pieces are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool valid_local_part(std::string_view local) {
  if (local.empty() || local.size() > kMaxLocalPart) return false;
  if (!std::all_of(local.begin(), local.end(), local_part_character)) return false;
  // The character test lets dots through, so their places are checked here: "a.b" passes, while
  // ".a", "a." and "a..b" fail.
  return local.front() != '.' && local.back() != '.' && local.find("..") == std::string_view::npos;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (!std::all_of(label.begin(), label.end(), [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '-'; })) {
    return false;
  }
  return label.front() != '-' && label.back() != '-';
}

bool valid_domain(std::string_view domain) {
  const std::vector<std::string_view> labels = split(domain, '.');
  if (labels.size() < 2 || !std::all_of(labels.begin(), labels.end(), valid_label)) return false;
  const std::string_view last = labels.back();
  // Every label may hold digits and inner hyphens, but the last may not: "example.tn" passes,
  // "example.t1" and "example.t" fail.
  return last.size() >= 2 && std::all_of(last.begin(), last.end(), ascii_letter);
}

}  // namespace

bool valid_email(std::string_view value) {
  std::optional<CodePoints> decoded = decode_utf8(value);
  if (!decoded) return false;
  const CodePoints text = trim_page_spacing(*decoded);
  if (text.empty()) return true;
  // Counted after trimming, so spaces around the address do not use up the limit.
  if (text.size() > kMaxAddress) return false;
  // Every character the rule allows is ASCII.
  if (std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0x80; })) return false;
  const std::string address(text.begin(), text.end());

  const std::vector<std::string_view> parts = split(address, '@');
  return parts.size() == 2 && valid_local_part(parts[0]) && valid_domain(parts[1]);
}

}  // namespace ondrix
