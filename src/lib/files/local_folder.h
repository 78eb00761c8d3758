#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <filesystem>

namespace ondrix {

// The user's local application-data folder for this program: the XDG data
// home (else ~/.local/share) joined with the application identifier.
std::filesystem::path local_data_folder();

// The local data folder, created with its missing parents, readable by the
// user only. An existing folder is left as it is.
Fallible<std::filesystem::path> ensure_local_folder(FileSystem& fs);

}  // namespace ondrix
