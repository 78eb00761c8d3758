#pragma once

#include <nlohmann/json.hpp>

#include <vector>

namespace ondrix {

// An array of copies of the given values, in their order, made on every core:
// a company's records take about as long to copy as to parse, and a save of
// changes copies every record it keeps.
nlohmann::json copied_array(const std::vector<const nlohmann::json*>& values);

}  // namespace ondrix
