#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ondrix::updates {

// Proves the package's size and digest through one open descriptor, makes
// it executable only then, and starts that very file (fexecve) in a session
// of its own, with no shell, no inherited descriptors and an environment
// reduced to an allow-list, so that it outlives the program. Answers nothing
// once it started, else "update_integrity", "update_storage" or
// "update_install".
std::optional<std::string> start_verified_installer(const std::filesystem::path& package, std::uint64_t bytes,
                                                    const std::string& sha256);

}  // namespace ondrix::updates
