/*
 * Reads a cost-visibility record strictly, so a malformed one counts as costs hidden.
 */
#include "lib/store/cost_view.h"

namespace ondrix {

bool costs_visible(const nlohmann::json& status) {
  if (!status.is_object()) return false;
  auto allowed = status.find("allowed");
  return allowed != status.end() && allowed->is_boolean() && allowed->get<bool>();
}

}  // namespace ondrix
