#pragma once

#include "lib/base/fallible.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace ondrix {

// Checks the telephone and e-mail fields of one record against its stored
// twin (nullptr when it has none): a key whose value is JSON-equal to the
// twin's, or absent from both, is left alone, so a stored value that no
// longer passes saves again unchanged. Answers the message of the first
// invalid key, in Arabic exactly when the language is "ar". A record that is
// not an object has no keys.
Problem check_contact_fields(const nlohmann::json& record, const nlohmann::json* twin, std::string_view language);

}  // namespace ondrix
