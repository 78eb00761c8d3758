/*
 * Works out which records of a rebuilt snapshot are stored ones carried over, and answers for one
 * collection at a time. The constructor splits the stored lists: those the changes leave alone
 * match position for position, while in those under collections each incoming record is matched to
 * a stored one by uuid. Only keys and positions are kept, so the three trees need not outlive the
 * constructor.
 */
#include "lib/json/kept_records.h"

#include "lib/json/member_texts.h"

#include <algorithm>

namespace ondrix {
namespace {

using nlohmann::json;

// list_at returns a reference, so its fallback has to outlive the call.
const json kNone = json::array();

const json& list_at(const json& snapshot, const std::string& key) {
  auto found = snapshot.find(key);
  return found != snapshot.end() && found->is_array() ? *found : kNone;
}

}  // namespace

KeptRecords::KeptRecords(const json& stored, const json& incoming, const json& changes) {
  // at throws when a member is absent, so changes must hold all three, even if empty.
  const json& set = changes.at("set");
  const json& remove = changes.at("remove");
  const json& collections = changes.at("collections");
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    const bool removed = std::find(remove.begin(), remove.end(), json(it.key())) != remove.end();
    if (it->is_array() && !removed && !set.contains(it.key()) && !collections.contains(it.key())) whole_.insert(it.key());
  }
  for (auto it = collections.begin(); it != collections.end(); ++it) {
    const json& kept = list_at(stored, it.key());
    const std::vector<const std::string*> stored_uuids = texts_of(kept, "uuid");
    std::unordered_map<std::string_view, std::size_t> stored_at;
    stored_at.reserve(stored_uuids.size());
    for (std::size_t i = 0; i < stored_uuids.size(); ++i) stored_at.emplace(*stored_uuids[i], i);
    std::unordered_set<std::string_view> sent;
    for (const json& record : it->at("records")) sent.insert(record.at("uuid").get_ref<const std::string&>());

    const std::vector<const std::string*> incoming_uuids = texts_of(list_at(incoming, it.key()), "uuid");
    std::vector<std::optional<std::size_t>>& from = from_[it.key()];
    from.assign(incoming_uuids.size(), std::nullopt);
    for (std::size_t j = 0; j < incoming_uuids.size(); ++j) {
      const std::string& uuid = *incoming_uuids[j];
      // A sent record takes the place of the stored one, so its entry stays none. With a, b, c
      // stored, b and d sent, and b, c, d incoming, from ends as none, 2, none.
      if (sent.contains(uuid)) continue;
      if (auto found = stored_at.find(uuid); found != stored_at.end()) from[j] = found->second;
    }
  }
}

KeptRecords::List KeptRecords::of(const std::string& collection) const {
  List list;
  // The List points into from_, so it must not outlive this object.
  if (auto named = from_.find(collection); named != from_.end()) list.from_ = &named->second;
  else list.whole_ = whole_.contains(collection);
  return list;
}

bool KeptRecords::List::kept(std::size_t stored_index, std::size_t incoming_index) const {
  // An empty optional equals no index, so a position without a stored record is never kept.
  if (from_) return incoming_index < from_->size() && (*from_)[incoming_index] == stored_index;
  return whole_ && stored_index == incoming_index;
}

bool KeptRecords::List::carried(std::size_t incoming_index) const { return stored_of(incoming_index).has_value(); }

std::optional<std::size_t> KeptRecords::List::stored_of(std::size_t incoming_index) const {
  if (from_) return incoming_index < from_->size() ? (*from_)[incoming_index] : std::nullopt;
  return whole_ ? std::optional<std::size_t>(incoming_index) : std::nullopt;
}

std::vector<std::optional<std::size_t>> KeptRecords::List::carried_to(std::size_t stored_size,
                                                                      std::size_t incoming_size) const {
  std::vector<std::optional<std::size_t>> to(stored_size);
  for (std::size_t j = 0; j < incoming_size; ++j) {
    const std::optional<std::size_t> i = stored_of(j);
    // A whole list answers with the incoming position itself, unchecked, so the stored bound is
    // tested here.
    if (i && *i < stored_size) to[*i] = j;
  }
  return to;
}

}  // namespace ondrix
