#pragma once

#include "lib/app/command_router.h"
#include "lib/service/service_settings.h"

#include <vector>

namespace ondrix {

// The application's own commands whose bodies exist; the support and Connect
// commands reach the online service through the given settings.
std::vector<Command> application_commands(const ServiceSettings& service = built_in_service_settings());

}  // namespace ondrix
