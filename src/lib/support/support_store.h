#pragma once

#include "lib/base/outcome.h"
#include "lib/files/file_system.h"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace ondrix {

inline constexpr const char* kSupportFile = "support.json";
// The most JSON text the support store may hold: 16 MiB.
inline constexpr std::size_t kSupportStoreLimit = 16'777'216;

// The `support_load` command: the support conversation's whole stored value,
// or null before the first save.
Outcome support_load(FileSystem& fs);

// The `support_save` command: replaces the stored value whole; a value above
// the limit is refused and the file keeps what it held.
Outcome support_save(FileSystem& fs, const nlohmann::json& value);

}  // namespace ondrix
