#pragma once

#include "lib/files/file_system.h"

#include <filesystem>
#include <string_view>

namespace ondrix {

// Creates or truncates the file and writes the bytes; they are on the disk
// before the file is closed, so that a rename that follows can never publish
// a name whose content a power cut would lose.
Status write_durably(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes);

// Creates one folder and flushes its parent: until the parent is flushed a
// power cut may take the new folder away, with every file later written and
// flushed inside it. An existing entry fails with EEXIST, as create_folder.
Status create_folder_durably(FileSystem& fs, const std::filesystem::path& folder, unsigned mode);

}  // namespace ondrix
