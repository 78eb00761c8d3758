#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace ondrix {

// The record's value for an identity key (`uuid` or `id`) when it is
// usable: present, not null and not the empty text; else nullptr. A record
// that is not an object has no keys.
const nlohmann::json* usable_identity(const nlohmann::json& record, const char* key);

// The record's `name` when it is text, else nullptr.
const std::string* record_name(const nlohmann::json& record);

}  // namespace ondrix
