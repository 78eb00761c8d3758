#pragma once

#include "lib/base/outcome.h"
#include "lib/files/file_system.h"
#include "updates/release_settings.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ondrix::updates {

// What the update commands ask of the program around them.
struct UpdateHooks {
  // Bytes of the package on disk so far, of the total announced.
  std::function<void(std::uint64_t downloaded, std::uint64_t total)> progress;
  // Ends the program with exit code 0 once the installer runs.
  std::function<void()> request_exit;
};

// Whether the release server offers a newer official version.
Outcome check_update(FileSystem& fs, const ReleaseSettings& settings);

// Brings the package of the version into the update folder, resuming a
// partial file, proved by size and SHA-256 before it may be used.
Outcome download_update(FileSystem& fs, const ReleaseSettings& settings, const std::string& version,
                        const UpdateHooks& hooks);

// Re-checks the pending manifest and the package, starts the installer and
// asks the program to exit.
Outcome install_update(FileSystem& fs, const ReleaseSettings& settings, const std::string& version, bool consent,
                       const UpdateHooks& hooks);

}  // namespace ondrix::updates
