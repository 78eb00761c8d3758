#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ondrix {

// The stored snapshot as a save's guards read it, one top-level member at a
// time. A save of changes against a copy that a save wrote, costs shown,
// carries every list it does not name over whole: the guards leave such a
// list as it is, so the incoming snapshot's list is the stored one, read
// there instead of being parsed a second time.
class StoredSnapshot {
 public:
  StoredSnapshot() = default;
  StoredSnapshot(std::nullopt_t) {}
  StoredSnapshot(const nlohmann::json& whole) : tree_(&whole) {}
  StoredSnapshot(const std::optional<nlohmann::json>& whole) : tree_(whole ? &*whole : nullptr) {}
  // `held` holds every member but the `shared` lists, which `incoming`
  // holds as they are stored; all three outlive the view.
  StoredSnapshot(const nlohmann::json& held, const nlohmann::json& incoming,
                 const std::unordered_set<std::string>& shared)
      : tree_(&held), incoming_(&incoming), shared_(&shared) {}

  // Whether a snapshot was stored.
  explicit operator bool() const { return tree_ != nullptr; }
  // The stored member of that key, or none (none either when nothing was
  // stored or the snapshot is not an object).
  const nlohmann::json* find(std::string_view key) const;
  // The stored list of that key, or an empty list.
  const nlohmann::json& list(std::string_view key) const;
  // Whether `records`, the incoming list of that key, is a list the save
  // carries over whole, read here as the stored one: each of its records is
  // then its own stored twin, and what a guard knows of the stored list holds
  // for it as it stands.
  bool carries_whole(std::string_view key, const nlohmann::json& records) const;
  // The whole stored tree, or none when nothing was stored. Only a view
  // that shares nothing has one: throws std::logic_error otherwise.
  const nlohmann::json* whole() const;

 private:
  const nlohmann::json* tree_ = nullptr;
  const nlohmann::json* incoming_ = nullptr;
  const std::unordered_set<std::string>* shared_ = nullptr;
};

}  // namespace ondrix
