#pragma once

#include "dispatch.h"

namespace ondrix::document_actions {

inline constexpr const char* kName = "document-actions";

// The plugin with its seven commands, one allow and one deny permission each,
// and the set "default" that grants all seven.
Plugin plugin();

}  // namespace ondrix::document_actions
