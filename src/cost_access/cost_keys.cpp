#include "cost_access/cost_keys.h"

#include "lib/json/json_equal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 4> kIdentityKeys = {"uuid", "id", "lineId", "productId"};

// The identity key an element is paired by: the first one present and not null.
const char* identity_key(const json& element) {
  if (!element.is_object()) return nullptr;
  for (const char* key : kIdentityKeys) {
    auto found = element.find(key);
    if (found != element.end() && !found->is_null()) return key;
  }
  return nullptr;
}

// The stored elements holding each identity value under each identity key,
// so that pairing an array of n elements costs n lookups rather than n scans.
// Values are grouped by their text; the equality of the guards then decides
// among the few that share a text. Twins pair in order, the k-th incoming with
// the k-th stored: two lines of one product at two costs each keep their own.
std::string text_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

class StoredIndex {
 public:
  explicit StoredIndex(const json& stored) : stored_(stored), taken_(stored.size(), false) {}

  const json* pair_for(const char* key, const json& value) {
    auto& table = tables_[key];
    if (!table) table = build(key);
    auto found = table->find(text_of(value));
    if (found == table->end()) return nullptr;
    for (std::size_t index : found->second) {
      if (taken_[index] || !json_equal(stored_[index][key], value)) continue;
      taken_[index] = true;
      return &stored_[index];
    }
    return nullptr;
  }

 private:
  using Table = std::unordered_map<std::string, std::vector<std::size_t>>;

  std::unique_ptr<Table> build(const char* key) const {
    auto table = std::make_unique<Table>();
    for (std::size_t i = 0; i < stored_.size(); ++i) {
      const json& element = stored_[i];
      if (!element.is_object()) continue;
      auto found = element.find(key);
      if (found == element.end()) continue;
      (*table)[text_of(*found)].push_back(i);
    }
    return table;
  }

  const json& stored_;
  std::vector<bool> taken_;
  std::unordered_map<std::string, std::unique_ptr<Table>> tables_;
};

void restore_array(json& incoming, const json* stored) {
  const json* stored_array = stored && stored->is_array() ? stored : nullptr;
  std::optional<StoredIndex> index;
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    json& element = incoming[i];
    const json* pair = nullptr;
    if (const char* key = identity_key(element)) {
      if (stored_array) {
        if (!index) index.emplace(*stored_array);
        pair = index->pair_for(key, element[key]);
      }
    } else if (stored_array && i < stored_array->size()) {
      pair = &(*stored_array)[i];
    }
    restore_cost_keys(element, pair);
  }
}

void restore_object(json& incoming, const json* stored) {
  const json* stored_object = stored && stored->is_object() ? stored : nullptr;
  for (std::string_view key : kCostKeys) {
    const std::string name(key);
    incoming.erase(name);
    if (!stored_object) continue;
    auto kept = stored_object->find(name);
    if (kept != stored_object->end()) incoming[name] = *kept;
  }
  for (auto it = incoming.begin(); it != incoming.end(); ++it) {
    if (is_cost_key(it.key())) continue;
    const json* pair = nullptr;
    if (stored_object) {
      auto found = stored_object->find(it.key());
      if (found != stored_object->end()) pair = &*found;
    }
    restore_cost_keys(it.value(), pair);
  }
}

}  // namespace

bool is_cost_key(std::string_view key) {
  return std::find(kCostKeys.begin(), kCostKeys.end(), key) != kCostKeys.end();
}

json redact_costs(const json& value) {
  if (value.is_array()) {
    json copy = json::array();
    for (const json& element : value) copy.push_back(redact_costs(element));
    return copy;
  }
  if (value.is_object()) {
    json copy = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!is_cost_key(it.key())) copy[it.key()] = redact_costs(it.value());
    }
    return copy;
  }
  return value;
}

void restore_cost_keys(json& incoming, const json* stored) {
  if (incoming.is_array()) restore_array(incoming, stored);
  else if (incoming.is_object()) restore_object(incoming, stored);
}

}  // namespace ondrix
