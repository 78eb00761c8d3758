#pragma once

#include "lib/base/fallible.h"
#include "lib/base/outcome.h"
#include "lib/files/file_system.h"

#include <nlohmann/json.hpp>

namespace ondrix {

inline constexpr const char* kDeviceFile = "device.json";

// The installation's record {id, platform, prefix, label}, made at the first
// call and read unchanged afterwards.
Fallible<nlohmann::json> load_device_record(FileSystem& fs);

// The record as the page receives it, with its distribution channel.
Outcome device_info(FileSystem& fs);

}  // namespace ondrix
