#pragma once

#include "lib/app/command_router.h"

#include <vector>

namespace ondrix {

// The application's own commands whose bodies exist.
std::vector<Command> application_commands();

}  // namespace ondrix
