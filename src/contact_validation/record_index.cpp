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

void keep_earlier(std::size_t& first, std::size_t position) {
  if (position < first) first = position;
}

}  // namespace

std::size_t CounterpartIndex::Hash::operator()(const json* value) const { return json_hash(*value); }

bool CounterpartIndex::Equal::operator()(const json* a, const json* b) const { return json_equal(*a, *b); }

CounterpartIndex::CounterpartIndex(const json& stored_list) {
  if (!stored_list.is_array()) return;
  records_.reserve(stored_list.size());
  has_uuid_.reserve(stored_list.size());
  uuid_.reserve(stored_list.size());
  for (const json& record : stored_list) {
    const std::size_t position = records_.size();
    records_.push_back(&record);
    const json* uuid = usable_identity(record, "uuid");
    has_uuid_.push_back(uuid != nullptr);
    if (uuid) uuid_.push_back({json_hash(*uuid), position, uuid});
    else all_have_uuid_ = false;
  }
  std::sort(uuid_.begin(), uuid_.end(), [](const HashedUuid& a, const HashedUuid& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
}

std::size_t CounterpartIndex::first_with_uuid(const json& uuid) const {
  const std::size_t hash = json_hash(uuid);
  auto entry = std::lower_bound(uuid_.begin(), uuid_.end(), hash,
                                [](const HashedUuid& stored, std::size_t wanted) { return stored.hash < wanted; });
  for (; entry != uuid_.end() && entry->hash == hash; ++entry) {
    if (json_equal(*entry->value, uuid)) return entry->position;
  }
  return kNone;
}

void CounterpartIndex::index_ids_and_names() const {
  std::call_once(ids_and_names_indexed_, [this] { build_ids_and_names(); });
}

void CounterpartIndex::build_ids_and_names() const {
  id_.reserve(records_.size());
  name_.reserve(records_.size());
  for (std::size_t position = 0; position < records_.size(); ++position) {
    const json& record = *records_[position];
    const bool uuid = has_uuid_[position];
    const json* id = usable_identity(record, "id");
    if (id) {
      ByIdentity& first = id_[id];
      keep_earlier(first.any, position);
      if (!uuid) keep_earlier(first.without_uuid, position);
    }
    const std::string* name = record_name(record);
    if (name == nullptr || name->empty()) continue;
    ByName& first = name_[*name];
    keep_earlier(first.any, position);
    if (!uuid) keep_earlier(first.without_uuid, position);
    if (!id) keep_earlier(first.without_id, position);
    if (!uuid && !id) keep_earlier(first.without_either, position);
  }
}

// The scan's first match, by the shape of the incoming record's identity:
// with a usable uuid, a stored record matches by an equal uuid, or, when it
// has none, by an equal id or else by name; without one, by an equal id, or
// by name when one side has no usable id.
const json* CounterpartIndex::counterpart(const json& incoming) const {
  std::size_t best = kNone;
  const json* uuid = usable_identity(incoming, "uuid");
  if (uuid) {
    keep_earlier(best, first_with_uuid(*uuid));
    if (all_have_uuid_) return best == kNone ? nullptr : records_[best];
  }
  index_ids_and_names();
  const json* id = usable_identity(incoming, "id");
  const std::string* name = record_name(incoming);
  auto by_id = id ? id_.find(id) : id_.end();
  auto by_name = name ? name_.find(*name) : name_.end();
  const bool have_id = by_id != id_.end(), have_name = by_name != name_.end();
  if (uuid) {
    if (id) {
      if (have_id) keep_earlier(best, by_id->second.without_uuid);
      if (have_name) keep_earlier(best, by_name->second.without_either);
    } else if (have_name) {
      keep_earlier(best, by_name->second.without_uuid);
    }
  } else if (id) {
    if (have_id) keep_earlier(best, by_id->second.any);
    if (have_name) keep_earlier(best, by_name->second.without_id);
  } else if (have_name) {
    keep_earlier(best, by_name->second.any);
  }
  return best == kNone ? nullptr : records_[best];
}

}  // namespace ondrix
