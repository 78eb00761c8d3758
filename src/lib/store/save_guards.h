#pragma once

#include "lib/base/fallible.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

// The rules a save must pass against the stored snapshot (none before the
// first save), besides the contact guard of contact_validation. Each answers
// its first refusal; only the economics guard may change the incoming
// snapshot, which is then saved as it left it.

Problem fiscal_save_guard(const std::optional<nlohmann::json>& stored, const nlohmann::json& incoming);

Problem economics_save_guard(const std::optional<nlohmann::json>& stored, nlohmann::json& incoming,
                             bool costs_visible);

}  // namespace ondrix
