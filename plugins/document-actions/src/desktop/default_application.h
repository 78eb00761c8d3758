#pragma once

#include "lib/base/fallible.h"

#include <filesystem>

namespace ondrix::document_actions {

// Hands the file to the desktop's default application for its type, started
// directly by the desktop's launcher, never through a shell.
Problem open_with_default_application(const std::filesystem::path& file);

}  // namespace ondrix::document_actions
