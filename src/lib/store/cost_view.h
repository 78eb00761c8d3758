#pragma once

#include "lib/base/fallible.h"

#include <nlohmann/json.hpp>

namespace ondrix {

// The cost lock as the store reaches it. The application hands the store its
// lock as it hands it the save guards: the store knows when costs are looked
// at, not how the lock decides.
class CostView {
 public:
  virtual ~CostView() = default;

  // The cost-visibility record {allowed, configured}.
  virtual Fallible<nlohmann::json> status() = 0;

  // The snapshot as the page may see it, with its `costAccess` record set.
  virtual Fallible<nlohmann::json> apply(nlohmann::json snapshot) = 0;

  // Refuses the commands that could expose or discard hidden costs.
  virtual Problem guard() = 0;
};

// Whether a cost-visibility record lets costs be seen: only `allowed` true does.
bool costs_visible(const nlohmann::json& status);

}  // namespace ondrix
