#include "contact_validation/record_index.h"

#include "contact_validation/record_identity.h"
#include "lib/json/json_equal.h"

#include <algorithm>
#include <functional>
#include <optional>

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
      if (number >= 0) return mix(1, std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(number)));
      return mix(2, std::hash<std::int64_t>{}(number));
    }
    case json::value_t::string: return mix(4, std::hash<std::string>{}(value.get_ref<const std::string&>()));
    case json::value_t::array: {
      std::size_t seed = 5;
      for (const json& element : value) seed = mix(seed, json_hash(element));
      return seed;
    }
    case json::value_t::object: {
      // Member order must not matter.
      std::size_t sum = 6;
      for (auto it = value.begin(); it != value.end(); ++it) {
        sum += mix(std::hash<std::string>{}(it.key()), json_hash(*it));
      }
      return sum;
    }
    default: return mix(7, std::hash<std::string>{}(value.dump()));
  }
}

template <class Map, class Key>
void keep_first(Map& map, const Key& key, std::size_t position) {
  map.try_emplace(key, position);
}

template <class Map, class Key>
void take_earlier(std::optional<std::size_t>& best, const Map& map, const Key& key) {
  auto found = map.find(key);
  if (found != map.end() && (!best || found->second < *best)) best = found->second;
}

}  // namespace

std::size_t RecordIndex::Hash::operator()(const json* value) const { return json_hash(*value); }

bool RecordIndex::Equal::operator()(const json* a, const json* b) const { return json_equal(*a, *b); }

RecordIndex::RecordIndex(const json& stored_list) {
  if (!stored_list.is_array()) return;
  records_.reserve(stored_list.size());
  for (const json& record : stored_list) {
    const std::size_t position = records_.size();
    records_.push_back(&record);
    const json* uuid = usable_identity(record, "uuid");
    const json* id = usable_identity(record, "id");
    if (uuid) keep_first(uuid_, uuid, position);
    if (id) keep_first(id_, id, position);
    if (id && !uuid) keep_first(id_without_uuid_, id, position);
    if (const std::string* name = record_name(record)) {
      if (name->empty()) continue;
      keep_first(name_any_, *name, position);
      if (!uuid) keep_first(name_without_uuid_, *name, position);
      if (!id) keep_first(name_without_id_, *name, position);
      if (!uuid && !id) keep_first(name_without_either_, *name, position);
    }
  }
}

// The scan's first match, by the shape of the incoming record's identity:
// with a usable uuid, a stored record matches by an equal uuid, or, when it
// has none, by an equal id or else by name; without one, by an equal id, or
// by name when one side has no usable id.
const json* RecordIndex::counterpart(const json& incoming) const {
  const json* uuid = usable_identity(incoming, "uuid");
  const json* id = usable_identity(incoming, "id");
  const std::string* name = record_name(incoming);
  std::optional<std::size_t> best;
  if (uuid) {
    take_earlier(best, uuid_, uuid);
    if (id) {
      take_earlier(best, id_without_uuid_, id);
      if (name) take_earlier(best, name_without_either_, *name);
    } else if (name) {
      take_earlier(best, name_without_uuid_, *name);
    }
  } else if (id) {
    take_earlier(best, id_, id);
    if (name) take_earlier(best, name_without_id_, *name);
  } else if (name) {
    take_earlier(best, name_any_, *name);
  }
  return best ? records_[*best] : nullptr;
}

}  // namespace ondrix
