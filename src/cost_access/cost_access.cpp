#include "cost_access/cost_access.h"

namespace ondrix {

// Until a cost lock can be configured, costs are visible to every user.
Fallible<nlohmann::json> cost_access_status(FileSystem&) {
  return Fallible<nlohmann::json>::of({{"allowed", true}, {"configured", false}});
}

Fallible<nlohmann::json> apply_cost_access(FileSystem& fs, nlohmann::json snapshot) {
  Fallible<nlohmann::json> status = cost_access_status(fs);
  if (!status.ok()) return status;
  snapshot["costAccess"] = std::move(status.value());
  return Fallible<nlohmann::json>::of(std::move(snapshot));
}

Problem cost_access_guard(FileSystem& fs) {
  Fallible<nlohmann::json> status = cost_access_status(fs);
  if (!status.ok()) return status.error();
  if (status.value().value("allowed", nlohmann::json()) == true) return std::nullopt;
  return "Accès aux coûts protégé. Déverrouillez avec un utilisateur habilité.";
}

}  // namespace ondrix
