#pragma once

#include <filesystem>

namespace ondrix {

// The user's local application-data folder for this program: the XDG data
// home (else ~/.local/share) joined with the application identifier.
std::filesystem::path local_data_folder();

}  // namespace ondrix
