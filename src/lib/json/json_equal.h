#pragma once

#include <nlohmann/json.hpp>

namespace ondrix {

// Equality as the save guards compare stored and incoming values: the same
// JSON type and value, where numbers are equal only within one parsed kind
// (non-negative integer, negative integer, floating point), so 12 and 12.0
// differ; arrays element by element; objects key by key, in any order.
// nlohmann's own == equates 12 and 12.0 and must not be used by the guards.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace ondrix
