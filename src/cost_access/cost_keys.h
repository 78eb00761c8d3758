#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace ondrix {

// The keys that carry purchase costs, cost of sales or margins, wherever they
// appear in a snapshot.
inline constexpr std::array<std::string_view, 14> kCostKeys = {
    "supplierInvoices", "economics", "purchasePrice", "manualCost", "fees",      "cost",          "costTotal",
    "unitCost",         "knownValue", "margin",       "knownMargin", "knownCost", "estimatedCost", "estimatedMargin"};

bool is_cost_key(std::string_view key);

// A deep copy of the value without any cost key.
nlohmann::json redact_costs(const nlohmann::json& value);

// Puts back, at every depth of the incoming value, the cost keys of the stored
// value at the matching place (array elements paired by identity, else by
// position), and drops those the stored value does not have: whatever the page
// sent, no cost key can be added, changed or removed.
void restore_cost_keys(nlohmann::json& incoming, const nlohmann::json* stored);

}  // namespace ondrix
