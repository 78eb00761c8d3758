#pragma once

#include "economics/economics_save_guard.h"
#include "lib/base/fallible.h"
#include "lib/store/fiscal_guard.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

// The rules a save must pass against the stored snapshot (none before the
// first save). Each answers its first refusal; only the economics guard may
// change the incoming snapshot, which is then saved as it left it.

Problem contact_save_guard(const std::optional<nlohmann::json>& stored, const nlohmann::json& incoming);

}  // namespace ondrix
