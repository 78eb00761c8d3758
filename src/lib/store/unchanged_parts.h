#pragma once

#include "lib/files/compact_splice.h"

#include <nlohmann/json.hpp>

namespace ondrix {

// What a save of changes left as the held copy holds it: every top-level
// value the changes neither set nor rebuilt, and in each collection they
// rebuilt, every record they did not send, at its place in the held copy.
// `stored` is the held copy's tree, its lists in the held order; `changes`
// are as snapshot_with_changes left them, each sent record still naming its
// uuid. Only a held copy that a save wrote may be taken for what the guards
// leave of an unsent value: every value of it already is as they leave it.
HeldParts unchanged_parts(const nlohmann::json& stored, const nlohmann::json& written, const nlohmann::json& changes);

}  // namespace ondrix
