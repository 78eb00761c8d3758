#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ondrix {

// The host's unknown cost: {amount null, status "unknown", source "unknown",
// reason "missing"}.
nlohmann::json unknown_cost();

// {amount, status, source, currency}: the amount when one is given and finite,
// else null with the status "unknown".
nlohmann::json cost_value(std::optional<double> amount, const std::string& status, const std::string& source,
                          const std::string& currency);

// The same, with an amount kept exactly as the page stored it.
nlohmann::json cost_value_as_stored(const nlohmann::json& amount, const std::string& status,
                                    const std::string& source, const std::string& currency);

// The cost's `amount` when it is a finite number.
std::optional<double> cost_amount(const nlohmann::json* cost);

// Ok for a value that is not an object or has no `amount` or a null one, and
// for an amount from 0 to 10,000,000,000; else "Coût invalide".
bool valid_cost_amount(const nlohmann::json* cost);
bool valid_amount(const nlohmann::json* amount);

}  // namespace ondrix
