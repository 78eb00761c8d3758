#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <nlohmann/json.hpp>

namespace ondrix {

// The cost-visibility record {allowed, configured}.
Fallible<nlohmann::json> cost_access_status(FileSystem& fs);

// The snapshot as the page may see it, with its `costAccess` record set.
Fallible<nlohmann::json> apply_cost_access(FileSystem& fs, nlohmann::json snapshot);

// Refuses the commands that could expose or discard hidden costs.
Problem cost_access_guard(FileSystem& fs);

}  // namespace ondrix
