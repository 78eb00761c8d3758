/*
 * Finds the first stored record that matches an incoming one through hashes instead of a scan of
 * the list. The constructor sorts the uuid hashes; maps of ids and names are built once, when a
 * lookup first needs them. The index keeps positions, not records, so every call must pass the
 * same, unchanged list it was built from. Hashes only narrow the search for uuids and ids:
 * json_equal confirms each hit, and the lowest matching position wins.
 */
#include "contact_validation/record_index.h"

#include "contact_validation/record_identity.h"
#include "lib/json/json_equal.h"

#include <algorithm>
#include <functional>

namespace ondrix {
namespace {

using nlohmann::json;

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A hash that agrees with json_equal: values it calls equal hash alike
// (a number's kind is part of its hash; 0.0 and -0.0 hash alike).
std::size_t json_hash(const json& value) {
  switch (value.type()) {
    case json::value_t::number_float: {
      const double number = value.get<double>();
      return mix(3, std::hash<double>{}(number == 0.0 ? 0.0 : number));
    }
    case json::value_t::number_unsigned: return mix(1, std::hash<std::uint64_t>{}(value.get<std::uint64_t>()));
    case json::value_t::number_integer: {
      const std::int64_t number = value.get<std::int64_t>();
      // A non-negative signed integer takes the unsigned tag, so 5 hashes alike whichever of the
      // two kinds holds it.
      if (number >= 0) return mix(1, std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(number)));
      return mix(2, std::hash<std::int64_t>{}(number));
    }
    case json::value_t::string: return mix(4, std::hash<std::string>{}(value.get_ref<const std::string&>()));
    case json::value_t::array: {
      std::size_t seed = 5;
      // Each step feeds the seed of the next, so the order of the elements counts.
      for (const json& element : value) seed = mix(seed, json_hash(element));
      return seed;
    }
    case json::value_t::object: {
      // Member order must not matter.
      std::size_t sum = 6;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Adding gives the same total in any order, while mixing each key with its value first
        // ties the two together, so that swapping the values of two keys changes what is added.
        sum += mix(std::hash<std::string>{}(it.key()), json_hash(*it));
      }
      return sum;
    }
    default: return mix(7, std::hash<std::string>{}(value.dump()));
  }
}

// Callers start from kNone and may pass it in as well, so it has to compare above every real
// position.
void keep_earlier(std::size_t& first, std::size_t position) {
  if (position < first) first = position;
}

}  // namespace

CounterpartIndex::CounterpartIndex(const json& stored_list) {
  // With nothing indexed, each lookup finds no counterpart.
  if (!stored_list.is_array()) return;
  has_uuid_.reserve(stored_list.size());
  uuid_.reserve(stored_list.size());
  for (const json& record : stored_list) {
    const std::size_t position = has_uuid_.size();
    const json* uuid = usable_identity(record, "uuid");
    // One flag is kept for each record, usable uuid or not, so the vector's size is also the next
    // position.
    has_uuid_.push_back(uuid != nullptr);
    if (uuid) uuid_.push_back({json_hash(*uuid), position});
    else all_have_uuid_ = false;
  }
  // Equal hashes are ordered by position, so the walk over them in first_with_uuid meets the
  // earliest record first.
  std::sort(uuid_.begin(), uuid_.end(), [](const HashedUuid& a, const HashedUuid& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
}

std::size_t CounterpartIndex::first_with_uuid(const json& uuid, const json& stored_list) const {
  const std::size_t hash = json_hash(uuid);
  auto entry = std::lower_bound(uuid_.begin(), uuid_.end(), hash,
                                [](const HashedUuid& stored, std::size_t wanted) { return stored.hash < wanted; });
  for (; entry != uuid_.end() && entry->hash == hash; ++entry) {
    // Different uuids can share a hash, so the stored value itself decides. It is never null here,
    // because only records with a usable uuid were entered.
    if (json_equal(*usable_identity(stored_list[entry->position], "uuid"), uuid)) return entry->position;
  }
  return kNone;
}

const CounterpartIndex::IdEntry* CounterpartIndex::by_id(const json& id, const json& stored_list) const {
  auto found = id_.find(json_hash(id));
  if (found == id_.end()) return nullptr;
  for (const IdEntry& entry : found->second) {
    if (json_equal(*usable_identity(stored_list[entry.first_at], "id"), id)) return &entry;
  }
  return nullptr;
}

// Const lookups may run on several threads at once; call_once lets one of them fill the maps while
// the others wait.
void CounterpartIndex::index_ids_and_names(const json& stored_list) const {
  std::call_once(ids_and_names_indexed_, [&] {
    id_.reserve(has_uuid_.size());
    name_.reserve(has_uuid_.size());
    for (std::size_t position = 0; position < has_uuid_.size(); ++position) {
      const json& record = stored_list[position];
      const bool uuid = has_uuid_[position];
      const json* id = usable_identity(record, "id");
      if (id) {
        std::vector<IdEntry>& same_hash = id_[json_hash(*id)];
        auto entry = std::find_if(same_hash.begin(), same_hash.end(), [&](const IdEntry& known) {
          return json_equal(*usable_identity(stored_list[known.first_at], "id"), *id);
        });
        // Each distinct id has one entry, and first_at leads back to a record holding that id for
        // later comparisons.
        if (entry == same_hash.end()) entry = same_hash.insert(same_hash.end(), IdEntry{position, {}});
        keep_earlier(entry->first.any, position);
        // Kept apart because differing uuids rule out a match by id. If record 0 has uuid A and id
        // 7, and record 2 has only id 7, an incoming record with uuid B and id 7 must get 2, not
        // 0.
        if (!uuid) keep_earlier(entry->first.without_uuid, position);
      }
      const std::string* name = record_name(record);
      // Empty names are left out, so an incoming empty name finds nothing.
      if (name == nullptr || name->empty()) continue;
      ByName& first = name_[*name];
      keep_earlier(first.any, position);
      if (!uuid) keep_earlier(first.without_uuid, position);
      if (!id) keep_earlier(first.without_id, position);
      if (!uuid && !id) keep_earlier(first.without_either, position);
    }
  });
}

// The scan's first match, by the shape of the incoming record's identity:
// with a usable uuid, a stored record matches by an equal uuid, or, when it
// has none, by an equal id or else by name; without one, by an equal id, or
// by name when one side has no usable id.
std::optional<std::size_t> CounterpartIndex::first_match(const json& incoming, const json& stored_list) const {
  std::size_t best = kNone;
  auto found = [&]() { return best == kNone ? std::nullopt : std::optional<std::size_t>(best); };
  const json* uuid = usable_identity(incoming, "uuid");
  if (uuid) {
    keep_earlier(best, first_with_uuid(*uuid, stored_list));
    // When every stored record has a usable uuid, ids and names cannot decide, and the maps need
    // not be built. Otherwise the search goes on even after a hit: a record without a uuid at
    // position 2 that matches by id comes before a uuid match at position 5.
    if (all_have_uuid_) return found();
  }
  index_ids_and_names(stored_list);
  const json* id = usable_identity(incoming, "id");
  const std::string* name = record_name(incoming);
  const IdEntry* with_id = id ? by_id(*id, stored_list) : nullptr;
  auto by_name = name ? name_.find(*name) : name_.end();
  const bool have_name = by_name != name_.end();
  if (uuid) {
    if (id) {
      if (with_id) keep_earlier(best, with_id->first.without_uuid);
      // A stored record with its own id has already been decided by that id, so the name counts
      // only where both identities are missing.
      if (have_name) keep_earlier(best, by_name->second.without_either);
    } else if (have_name) {
      keep_earlier(best, by_name->second.without_uuid);
    }
  } else if (id) {
    if (with_id) keep_earlier(best, with_id->first.any);
    // The stored uuid plays no part when the incoming record has none; only a stored id keeps the
    // name from being compared.
    if (have_name) keep_earlier(best, by_name->second.without_id);
  } else if (have_name) {
    keep_earlier(best, by_name->second.any);
  }
  return found();
}

// The answer points into stored_list and is valid only as long as that list is.
const json* CounterpartIndex::counterpart(const json& incoming, const json& stored_list) const {
  const std::optional<std::size_t> position = first_match(incoming, stored_list);
  return position ? &stored_list[*position] : nullptr;
}

}  // namespace ondrix
