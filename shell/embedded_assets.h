#pragma once

#include "asset_table.h"

#include <span>

namespace ondrix {

// The front end compiled into the program; generated at build time.
std::span<const AssetEntry> embedded_assets();

}  // namespace ondrix
