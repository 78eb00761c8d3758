#pragma once

// A save of one list as changes, for a guard judged with what a save of
// changes knows: which incoming records are stored ones carried over.

#include "lib/json/json_equal.h"

#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
#include <vector>

namespace ondrix::testing {

// The stored and incoming snapshots with a uuid on every record of the list
// under `key`, and the changes that make the one of the other: an incoming
// record takes the uuid of the first stored record equal to it not yet
// taken (carried over), else one of its own (sent).
inline std::tuple<nlohmann::json, nlohmann::json, nlohmann::json> as_changes(nlohmann::json stored,
                                                                               nlohmann::json incoming,
                                                                               const char* key) {
  nlohmann::json& kept = stored[key];
  std::vector<bool> taken(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i]["uuid"] = "s" + std::to_string(i);
  nlohmann::json sent = nlohmann::json::array();
  for (std::size_t j = 0; j < incoming[key].size(); ++j) {
    nlohmann::json& record = incoming[key][j];
    for (std::size_t i = 0; i < kept.size() && !record.contains("uuid"); ++i) {
      nlohmann::json twin = kept[i];
      twin.erase("uuid");
      if (taken[i] || !json_equal(twin, record)) continue;
      taken[i] = true;
      record["uuid"] = kept[i]["uuid"];
    }
    if (record.contains("uuid")) continue;
    record["uuid"] = "n" + std::to_string(j);
    sent.push_back(record);
  }
  nlohmann::json changes = {{"set", nlohmann::json::object()},
                            {"remove", nlohmann::json::array()},
                            {"collections", {{key, {{"records", sent}}}}}};
  return {std::move(stored), std::move(incoming), std::move(changes)};
}

}  // namespace ondrix::testing
