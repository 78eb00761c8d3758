#pragma once

#include <string>

namespace ondrix {

// The shell's own refusals, given before any command body runs.
inline std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }
inline std::string command_not_allowed(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

}  // namespace ondrix
