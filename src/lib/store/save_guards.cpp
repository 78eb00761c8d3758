#include "lib/store/save_guards.h"

namespace ondrix {

// No contact rule is enforced on save yet: every snapshot passes unchanged.

Problem contact_save_guard(const std::optional<nlohmann::json>&, const nlohmann::json&) { return std::nullopt; }

}  // namespace ondrix
