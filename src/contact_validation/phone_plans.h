#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondrix {

// One region's numbering plan, as generated from the telephone library's
// metadata into resources/phone-plans: its calling code, its national
// (trunk) prefix or the empty text, the possible lengths of a national
// significant number, and the union of its number-type patterns compiled to
// match a whole national number.
struct PhonePlan {
  std::string code;
  std::string prefix;
  std::vector<std::size_t> lengths;
  std::unique_ptr<RE2> pattern;

  // Whether n is a national significant number of this plan.
  bool accepts(std::string_view n) const;
};

// The embedded table in the metadata's order, built on first use and shared
// for the life of the process.
const std::vector<PhonePlan>& phone_plans();

// The positions in phone_plans(), in table order, of the entries whose
// calling code is a prefix of the digits.
std::vector<std::size_t> plans_for_digits(std::string_view digits);

// The embedded JSON text of the table.
std::string_view phone_plans_text();

}  // namespace ondrix
