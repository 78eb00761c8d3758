#pragma once

#include "lib/base/fallible.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ondrix {

// What the service's answer means, once its body is read whole: the parsed
// value of a 2xx status, else the error text the calling command passes on.
// The body is outside input and may be anything.
Fallible<nlohmann::json> read_service_answer(long status, std::string_view body);

// {"code","message"} in that order, compact, non-ASCII written as it is.
std::string service_error(const std::string& code, const std::string& message);

// The error text of a parsed answer whose status is outside 200-299.
std::string service_refusal(long status, const nlohmann::json& answer);

}  // namespace ondrix
