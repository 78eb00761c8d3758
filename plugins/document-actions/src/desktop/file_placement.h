#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <filesystem>
#include <string_view>

namespace ondrix::document_actions {

// Puts the bytes under the name the user chose. They are written to a new
// file beside it first and take the name in one rename, so a copy that fails
// halfway leaves the name as it was, never half a file.
Problem place_file(FileSystem& fs, const std::filesystem::path& destination, std::string_view bytes);

}  // namespace ondrix::document_actions
