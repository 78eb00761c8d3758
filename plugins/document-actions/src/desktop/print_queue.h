#pragma once

#include "lib/base/fallible.h"

#include <filesystem>

namespace ondrix::document_actions {

// Sends the file to the default print queue through the CUPS client "lp",
// started without a shell, the path given after "--" so that no name can
// pass for an option. Waits for "lp" to hand the job over.
Problem print_on_default_queue(const std::filesystem::path& file);

}  // namespace ondrix::document_actions
