#pragma once

#include "lib/files/file_system.h"

#include <filesystem>
#include <string_view>

namespace ondrix {

// Creates or truncates the file and writes the bytes; they are on the disk
// before the file is closed, so that a rename that follows can never publish
// a name whose content a power cut would lose.
Status write_durably(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes);

}  // namespace ondrix
