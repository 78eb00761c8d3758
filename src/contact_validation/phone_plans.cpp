/*
 * Parses the embedded numbering plans once, compiles their patterns and indexes them by calling
 * code. A lookup by digits gives positions in the plan list rather than plans, since several plans
 * can share one code. Each plan then judges a national number by its length and its pattern.
 */
#include "contact_validation/phone_plans.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace ondrix {
namespace {

struct PlanTable {
  std::vector<PhonePlan> plans;
  std::unordered_map<std::string, std::vector<std::size_t>> by_code;
  std::size_t longest_code = 0;
};

std::unique_ptr<RE2> compile_whole_number(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // The group holds alternatives together: without it "12|34" would read "^12|34$", with one
  // anchor on each side only. A malformed pattern does not throw; its plan stays in the table and
  // accepts() refuses every number for it.
  return std::make_unique<RE2>("^(?:" + pattern + ")$", options);
}

PhonePlan plan_of(const nlohmann::json& entry) {
  PhonePlan plan;
  plan.code = entry.at("code").get<std::string>();
  plan.prefix = entry.at("prefix").get<std::string>();
  for (const auto& length : entry.at("lengths")) plan.lengths.push_back(length.get<std::size_t>());
  plan.pattern = compile_whole_number(entry.at("pattern").get<std::string>());
  return plan;
}

// The table is generated and checked before it is committed, so a failure
// here is a broken build; it leaves the table empty, which refuses every
// telephone number rather than accepting one unchecked.
PlanTable build_table() {
  PlanTable table;
  try {
    for (const auto& entry : nlohmann::json::parse(phone_plans_text())) table.plans.push_back(plan_of(entry));
  } catch (const std::exception&) {
    // Plans read before the failure are discarded too, so the table is never partly filled.
    table.plans.clear();
  }
  for (std::size_t i = 0; i < table.plans.size(); ++i) {
    table.by_code[table.plans[i].code].push_back(i);
    table.longest_code = std::max(table.longest_code, table.plans[i].code.size());
  }
  return table;
}

const PlanTable& table() {
  static const PlanTable built = build_table();
  return built;
}

}  // namespace

bool PhonePlan::accepts(std::string_view n) const {
  // A length that is not listed refuses the number before the pattern is tried.
  if (std::find(lengths.begin(), lengths.end(), n.size()) == lengths.end()) return false;
  return pattern->ok() && RE2::FullMatch(re2::StringPiece(n.data(), n.size()), *pattern);
}

const std::vector<PhonePlan>& phone_plans() { return table().plans; }

std::vector<std::size_t> plans_for_digits(std::string_view digits) {
  const PlanTable& plans = table();
  std::vector<std::size_t> found;
  // With a longest code of 3, the digits "21620" are looked up as "2", "21" and "216"; empty
  // digits find nothing.
  for (std::size_t length = 1; length <= std::min(plans.longest_code, digits.size()); ++length) {
    auto entries = plans.by_code.find(std::string(digits.substr(0, length)));
    if (entries != plans.by_code.end()) found.insert(found.end(), entries->second.begin(), entries->second.end());
  }
  // Matches were gathered by code length, so sorting brings back table order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace ondrix
