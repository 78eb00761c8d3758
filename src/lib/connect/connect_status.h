#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

inline constexpr const char* kConnectStatusFile = "connect.status.json";

// The Connect status as the team service last sent it, kept whole in the
// local data folder; absent when the company has no team account.
Fallible<std::optional<nlohmann::json>> read_connect_status(FileSystem& fs);

// Replaces the kept status.
Problem write_connect_status(FileSystem& fs, const nlohmann::json& status);

}  // namespace ondrix
