#include "lib/store/save_guards.h"

namespace ondrix {

// No fiscal or economics rule is enforced on save yet: every snapshot passes
// unchanged.

Problem fiscal_save_guard(const std::optional<nlohmann::json>&, const nlohmann::json&) { return std::nullopt; }

Problem economics_save_guard(const std::optional<nlohmann::json>&, nlohmann::json&, bool) { return std::nullopt; }

}  // namespace ondrix
