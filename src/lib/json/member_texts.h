#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace ondrix {

// Each record's member under the key when it is JSON text, else the empty
// text, in list order; none when the list is not an array. Read on every
// core: in a large company reading one member of every record waits on
// memory far more than it computes.
std::vector<const std::string*> texts_of(const nlohmann::json& records, std::string_view key);

}  // namespace ondrix
