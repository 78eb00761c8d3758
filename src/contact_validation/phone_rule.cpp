#include "contact_validation/contact_rules.h"
#include "contact_validation/phone_plans.h"
#include "lib/base/page_text.h"

#include <optional>
#include <string>

namespace ondrix {
namespace {

constexpr std::size_t kMaxPhone = 64;
constexpr const char* kTunisia = "216";

std::optional<char> digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<char>(c);
  if (c >= 0x0660 && c <= 0x0669) return static_cast<char>('0' + (c - 0x0660));
  if (c >= 0x06F0 && c <= 0x06F9) return static_cast<char>('0' + (c - 0x06F0));
  return std::nullopt;
}

// The characters that count, from a trimmed value: digits (Arabic-Indic and
// Persian ones as ASCII) and a leading "+"; spacing, "-", "." and brackets
// are dropped. Nothing when any other character, a misplaced "+" or an
// unbalanced or nested bracket appears.
std::optional<std::string> retained_characters(const CodePoints& text) {
  std::string kept;
  bool group_open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (std::optional<char> digit = digit_value(c)) {
      kept.push_back(*digit);
    } else if (c == U'+') {
      if (i != 0) return std::nullopt;
      kept.push_back('+');
    } else if (c == U'(') {
      if (group_open) return std::nullopt;
      group_open = true;
    } else if (c == U')') {
      if (!group_open) return std::nullopt;
      group_open = false;
    } else if (!(is_page_spacing(c) || c == U'-' || c == U'.')) {
      return std::nullopt;
    }
  }
  if (group_open) return std::nullopt;
  return kept;
}

// An entry accepts the national part as it stands or, when the entry has a
// national prefix, without it.
bool accepted_by(const PhonePlan& plan, std::string_view n, bool strip_prefix) {
  if (plan.accepts(n)) return true;
  if (!strip_prefix || plan.prefix.empty() || !n.starts_with(plan.prefix)) return false;
  return plan.accepts(n.substr(plan.prefix.size()));
}

bool valid_international(std::string_view digits) {
  const std::vector<PhonePlan>& plans = phone_plans();
  for (std::size_t index : plans_for_digits(digits)) {
    const PhonePlan& plan = plans[index];
    if (accepted_by(plan, digits.substr(plan.code.size()), true)) return true;
  }
  return false;
}

bool valid_tunisian(std::string_view digits) {
  for (const PhonePlan& plan : phone_plans()) {
    if (plan.code == kTunisia && accepted_by(plan, digits, false)) return true;
  }
  return false;
}

}  // namespace

bool valid_phone(std::string_view value) {
  std::optional<CodePoints> decoded = decode_utf8(value);
  if (!decoded) return false;
  const CodePoints text = trim_page_spacing(*decoded);
  if (text.empty()) return true;
  if (text.size() > kMaxPhone) return false;

  std::optional<std::string> kept = retained_characters(text);
  if (!kept) return false;
  if (kept->starts_with("00")) kept->replace(0, 2, "+");
  if (kept->starts_with("+")) return valid_international(std::string_view(*kept).substr(1));
  return valid_tunisian(*kept);
}

}  // namespace ondrix
