#pragma once

#include "lib/base/outcome.h"
#include "lib/files/file_system.h"
#include "lib/service/service_settings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ondrix {

// The `connect_status` command: the cached status, or null.
Outcome connect_status(FileSystem& fs);

// The `connect_action` command: one operation sent to the team service; the
// status its answer carries is cached when it is the newest seen.
Outcome connect_action(FileSystem& fs, const ServiceSettings& service, const std::string& operation,
                       nlohmann::json data);

}  // namespace ondrix
