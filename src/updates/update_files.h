#pragma once

#include "lib/files/file_system.h"
#include "updates/release_manifest.h"

#include <filesystem>
#include <string>

namespace ondrix::updates {

inline constexpr const char* kUpdatesFolder = "ondrix-updates";
inline constexpr const char* kPendingFile = "pending.json";

// The local data folder's "ondrix-updates", created with its parents.
UpdateStep<std::filesystem::path> updates_folder(FileSystem& fs);

// The lower-case hexadecimal SHA-256 of a file, read in blocks.
UpdateStep<std::string> sha256_file_hex(FileSystem& fs, const std::filesystem::path& path);

// The entry's digest in the form files are compared with: the manifest may
// write its hexadecimal digits in either case.
std::string release_digest(const nlohmann::json& entry);

// Whether the file has exactly the entry's size and digest.
bool matches_release_file(FileSystem& fs, const std::filesystem::path& path, const nlohmann::json& entry);

}  // namespace ondrix::updates
