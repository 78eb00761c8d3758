#pragma once

// What the page sends to turn its copy of the stored company into its next
// snapshot, made as the page makes it: a list whose every record has a
// distinct non-empty uuid, in the copy and in the next snapshot, goes as its
// changed records and the edits of its order; any other value that differs
// is set whole; a key gone is removed. The shared case table holds this and
// the page's own builder to the same messages, so the host's tests and the
// fuzz target send what the page sends, and merge the answer as it does.

#include "lib/json/json_equal.h"
#include "lib/store/snapshot_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ondrix::testing {

// The uuids of a list whose every element is an object with a non-empty text
// uuid of its own, else nothing.
inline std::optional<std::vector<std::string>> uuids_of(const nlohmann::json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> uuids;
  std::set<std::string> seen;
  for (const nlohmann::json& record : list) {
    const nlohmann::json uuid = record.is_object() ? record.value("uuid", nlohmann::json()) : nlohmann::json();
    if (!uuid.is_string() || uuid == "" || !seen.insert(uuid.get<std::string>()).second) return std::nullopt;
    uuids.push_back(uuid.get<std::string>());
  }
  return uuids;
}

// Of a list of numbers, the places of a longest increasing run, by patience
// sorting as the page finds it (so both keep the same records in place); a
// negative number never belongs to it.
inline std::unordered_set<std::size_t> longest_rising(const std::vector<long>& values) {
  std::vector<std::size_t> tails;
  std::vector<long> before(values.size(), -1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < 0) continue;
    const auto low = std::lower_bound(tails.begin(), tails.end(), values[i],
                                      [&](std::size_t tail, long value) { return values[tail] < value; });
    if (low != tails.begin()) before[i] = static_cast<long>(*(low - 1));
    if (low == tails.end()) tails.push_back(i);
    else *low = i;
  }
  std::unordered_set<std::size_t> places;
  for (long i = tails.empty() ? -1 : static_cast<long>(tails.back()); i >= 0; i = before[i]) places.insert(i);
  return places;
}

// The edits that turn the stored order into the next one: the uuids removed,
// and each record inserted or moved placed right after the one before it.
inline nlohmann::json order_edits(const std::vector<std::string>& stored, const std::vector<std::string>& next) {
  nlohmann::json edits = {{"removed", nlohmann::json::array()}, {"placed", nlohmann::json::array()}};
  if (stored == next) return edits;
  std::unordered_map<std::string, long> stored_at;
  for (std::size_t i = 0; i < stored.size(); ++i) stored_at.emplace(stored[i], static_cast<long>(i));
  std::vector<long> places;
  for (const std::string& uuid : next) places.push_back(stored_at.count(uuid) ? stored_at[uuid] : -1);
  const std::unordered_set<std::size_t> staying = longest_rising(places);
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (!staying.count(i)) edits["placed"].push_back({next[i], i ? nlohmann::json(next[i - 1]) : nlohmann::json()});
  }
  const std::unordered_set<std::string> present(next.begin(), next.end());
  for (const std::string& uuid : stored) {
    if (!present.count(uuid)) edits["removed"].push_back(uuid);
  }
  return edits;
}

// The message of a save of `next` against `copy`, the stored version the
// page holds; `saved_at` is the page's time a whole save carries. The cost
// access is the host's, never sent.
inline nlohmann::json page_changes(const nlohmann::json& copy, const nlohmann::json& next, const std::string& saved_at) {
  using nlohmann::json;
  const json previous = copy.is_object() ? copy : json::object();
  json changes = {{"base", {{"storageRevision", previous.value("storageRevision", json())},
                            {"savedAt", previous.value("savedAt", json())}}},
                  {"set", json::object()},
                  {"remove", json::array()},
                  {"collections", json::object()}};
  for (const auto& [key, value] : next.items()) {
    if (key == "costAccess") continue;
    auto before = previous.find(key);
    const std::optional<std::vector<std::string>> stored_order =
        before == previous.end() ? std::nullopt : uuids_of(*before);
    const std::optional<std::vector<std::string>> order = uuids_of(value);
    if (!stored_order || !order) {
      if (before == previous.end() || !json_equal(*before, value)) changes["set"][key] = value;
      continue;
    }
    std::unordered_map<std::string, std::size_t> kept_at;
    for (std::size_t i = 0; i < stored_order->size(); ++i) kept_at.emplace((*stored_order)[i], i);
    json records = json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      const auto kept = kept_at.find((*order)[i]);
      if (kept == kept_at.end() || !json_equal((*before)[kept->second], value[i])) records.push_back(value[i]);
    }
    json edits = order_edits(*stored_order, *order);
    if (records.empty() && edits["removed"].empty() && edits["placed"].empty()) continue;
    edits["records"] = std::move(records);
    changes["collections"][key] = std::move(edits);
  }
  changes["set"]["savedAt"] = saved_at;
  for (const auto& [key, value] : previous.items()) {
    if (!next.contains(key) && key != "savedAt" && key != "costAccess") changes["remove"].push_back(key);
  }
  return changes;
}

// The page's copy after the host accepted a save of `next` against `copy`:
// what it sent, with the answer's rewrites merged as the page merges them (a
// list it holds by uuid in both takes each rewritten record in place of its
// own, any other value is replaced) and the answer's stamps.
inline nlohmann::json merged_copy(const nlohmann::json& copy, nlohmann::json next, const nlohmann::json& answer) {
  for (const auto& [key, value] : answer["snapshot"].items()) {
    const auto held = copy.find(key);
    if (held == copy.end() || !uuids_of(*held) || !next.contains(key) || !uuids_of(next[key]) || !uuids_of(value)) {
      next[key] = value;
      continue;
    }
    for (const nlohmann::json& record : value) {
      for (nlohmann::json& own : next[key]) {
        if (own["uuid"] == record["uuid"]) own = record;
      }
    }
  }
  next["savedAt"] = answer["savedAt"];
  next["storageRevision"] = answer["storageRevision"];
  return next;
}

}  // namespace ondrix::testing
