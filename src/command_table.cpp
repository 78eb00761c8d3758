/*
 * Answers an empty list, so it adds no application command.
 */
#include "command_table.h"

namespace ondrix {

std::vector<Command> application_commands() { return {}; }

}  // namespace ondrix
