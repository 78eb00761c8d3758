#pragma once

#include "command_args.h"
#include "document_request.h"
#include "lib/base/outcome.h"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace ondrix::document_actions {

// The plugin's commands, by the names the page invokes them with.
const std::vector<std::string>& command_names();

// The longest backup text that is decoded at all: 700 MiB of Base64.
inline constexpr std::size_t kBackupTextLimit = 734003200;

// What a command does once its arguments are read and checked: answer at
// once, or hand a request to the desktop action.
using CommandStep = std::variant<Outcome, DocumentActionRequest>;

// Reads the command's arguments in their order and makes its checks; an
// argument that cannot be read throws ArgumentRefusal with the shell's text.
CommandStep prepare_command(const std::string& command, Arguments args);

}  // namespace ondrix::document_actions
