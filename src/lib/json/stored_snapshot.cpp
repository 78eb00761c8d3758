/*
 * Answers a guard's lookups from one of two trees: a key in the shared set is read from the
 * incoming snapshot, any other from the held one. It owns neither tree and returns pointers into
 * them.
 */
#include "lib/json/stored_snapshot.h"

#include <stdexcept>

namespace ondrix {

namespace {

const nlohmann::json* member_of(const nlohmann::json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

}  // namespace

const nlohmann::json* StoredSnapshot::find(std::string_view key) const {
  if (shared_ && shared_->contains(std::string(key))) return member_of(incoming_, key);
  return member_of(tree_, key);
}

const nlohmann::json& StoredSnapshot::list(std::string_view key) const {
  static const nlohmann::json kNone = nlohmann::json::array();
  const nlohmann::json* found = find(key);
  return found && found->is_array() ? *found : kNone;
}

bool StoredSnapshot::carries_whole(std::string_view key, const nlohmann::json& records) const {
  // Compares addresses, not contents: an equal copy of the list does not count as carried over.
  return shared_ && shared_->contains(std::string(key)) && find(key) == &records;
}

const nlohmann::json* StoredSnapshot::whole() const {
  // With shared lists, tree_ lacks them and would pass for a complete snapshot.
  if (shared_ && !shared_->empty()) throw std::logic_error("a stored snapshot read in part has no whole tree");
  return tree_;
}

}  // namespace ondrix
