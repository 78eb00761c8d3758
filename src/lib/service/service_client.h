#pragma once

#include "lib/base/fallible.h"
#include "lib/service/service_answer.h"
#include "lib/service/service_settings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ondrix {

inline constexpr std::size_t kServiceAnswerLimit = 1'000'000;

// One HTTPS POST of a JSON object to a path of the service origin. The answer
// of a 2xx status is returned parsed, whatever its JSON type; every failure
// is a French sentence or a service error text, which the calling command
// passes on unchanged.
Fallible<nlohmann::json> service_post(const ServiceSettings& settings, const std::string& path,
                                      const nlohmann::json& body);
Fallible<nlohmann::json> service_post(const std::string& path, const nlohmann::json& body);

// The origin in its secure-WebSocket form, for the support change stream.
std::string service_url(const ServiceSettings& settings);
std::string service_url();

}  // namespace ondrix
