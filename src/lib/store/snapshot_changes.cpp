#include "lib/store/snapshot_changes.h"

#include "lib/json/every_core.h"
#include "lib/json/json_equal.h"
#include "lib/json/member_texts.h"
#include "lib/store/snapshot_store.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ondrix {
namespace {

using nlohmann::json;

const json kNoRecords = json::array();

const json* member(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool removes(const json& remove, std::string_view key) {
  return std::any_of(remove.begin(), remove.end(),
                     [key](const json& name) { return name.is_string() && name.get_ref<const std::string&>() == key; });
}

// A record's uuid when it is non-empty text.
const std::string* uuid_of(const json& record) {
  const json* uuid = member(record, "uuid");
  if (!uuid || !uuid->is_string() || uuid->get_ref<const std::string&>().empty()) return nullptr;
  return &uuid->get_ref<const std::string&>();
}

// A list's records by uuid; `keyed` tells whether every record is an object
// with a non-empty text uuid that no other record of the list has.
struct UuidIndex {
  std::unordered_map<std::string_view, const json*> records;
  bool keyed = true;
};

// Of a JSON array; the uuids are read on every core first.
UuidIndex index_by_uuid(const json& list) {
  UuidIndex index;
  const std::vector<const std::string*> uuids = texts_of(list, "uuid");
  index.records.reserve(uuids.size());
  for (std::size_t i = 0; i < uuids.size(); ++i) {
    if (uuids[i]->empty() || !index.records.emplace(*uuids[i], &list[i]).second) index.keyed = false;
  }
  return index;
}

// Where a sent record or value keeps, once it moved into the snapshot, the
// text it was sent as: the answer names what the save rewrote by comparing
// with it, and a text is the size of what was sent where a tree would be
// several times that.
constexpr const char* kSentText = "sent";

std::string sent_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Whether a record is what was sent, by the text a sent record left.
bool sent_as(const json& left, const json& record) {
  const json* text = member(left, kSentText);
  return text && text->is_string() && text->get_ref<const std::string&>() == sent_text(record);
}

// 1. Each part has its shape, and a collection is neither set nor removed:
// changes that say two things of one key say nothing certain of it.
bool well_formed(const json& changes) {
  const json* base = member(changes, "base");
  const json* set = member(changes, "set");
  const json* remove = member(changes, "remove");
  const json* collections = member(changes, "collections");
  if (!base || !base->is_object() || !set || !set->is_object() || !remove || !remove->is_array() || !collections ||
      !collections->is_object()) {
    return false;
  }
  if (!std::all_of(remove->begin(), remove->end(), [](const json& key) { return key.is_string(); })) return false;
  for (auto it = collections->begin(); it != collections->end(); ++it) {
    for (const char* part : {"records", "removed", "placed"}) {
      const json* list = member(*it, part);
      if (!list || !list->is_array()) return false;
    }
    if (set->contains(it.key()) || removes(*remove, it.key())) return false;
  }
  return true;
}

// 2. The page's copy came from the stored file: the same revision and the
// same savedAt, which a restore or another program's save would have changed.
bool based_on_stored(const json& base, const std::optional<json>& stored) {
  if (!stored || !stored->is_object()) return false;
  const json* revision = member(base, "storageRevision");
  const json* saved_at = member(base, "savedAt");
  const json* stored_at = member(*stored, "savedAt");
  return revision && revision->is_number_unsigned() && revision->get<std::uint64_t>() == storage_revision(*stored) &&
         saved_at && saved_at->is_string() && stored_at && stored_at->is_string() && *saved_at == *stored_at;
}

// 3. The collection's new order, made of the stored one as the page made
// it: the removed and the placed uuids leave their places, then each placed
// one goes right after its anchor (null: first), which must stand in the
// list by then. Each place is the stored record it keeps, else the sent one.
// Nothing when the change does not provably apply: a removed uuid not stored,
// sent or removed twice; a placed uuid placed twice, removed, or neither
// stored nor sent; an anchor not in the list; a sent record the order leaves
// out.
struct Place {
  const json* sent;
  std::size_t kept_at;
};

std::optional<std::vector<Place>> placed_order(const json& kept, const UuidIndex& stored, const UuidIndex& sent,
                                               const json& change) {
  const json& removed = change.at("removed");
  const json& placed = change.at("placed");
  std::unordered_set<std::string_view> leaving;
  for (const json& uuid : removed) {
    if (!uuid.is_string()) return std::nullopt;
    const std::string& text = uuid.get_ref<const std::string&>();
    if (!stored.records.count(text) || sent.records.count(text) || !leaving.insert(text).second) return std::nullopt;
  }
  std::unordered_set<std::string_view> placing;
  for (const json& entry : placed) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !(entry[1].is_null() || entry[1].is_string())) {
      return std::nullopt;
    }
    const std::string& uuid = entry[0].get_ref<const std::string&>();
    if (leaving.count(uuid) || (!stored.records.count(uuid) && !sent.records.count(uuid)) ||
        !placing.insert(uuid).second) {
      return std::nullopt;
    }
  }
  for (const auto& [uuid, record] : sent.records) {
    if (!stored.records.count(uuid) && !placing.count(uuid)) return std::nullopt;
  }

  // A list linked from the front: each place and the place after it.
  constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  const auto& kept_records = kept.get_ref<const json::array_t&>();
  std::vector<Place> places;
  std::vector<std::size_t> next;
  std::unordered_map<std::string_view, std::size_t> at;
  std::size_t first = kEnd;
  const auto link_after = [&](std::size_t anchor, std::string_view uuid, Place place) {
    const std::size_t added = places.size();
    at.emplace(uuid, added);
    places.push_back(place);
    next.push_back(anchor == kEnd ? first : next[anchor]);
    (anchor == kEnd ? first : next[anchor]) = added;
    return added;
  };
  std::size_t last = kEnd;
  for (std::size_t i = 0; i < kept_records.size(); ++i) {
    const std::string& uuid = *uuid_of(kept_records[i]);
    if (leaving.count(uuid) || placing.count(uuid)) continue;
    const auto found = sent.records.find(uuid);
    last = link_after(last, uuid, {found == sent.records.end() ? nullptr : found->second, i});
  }
  for (const json& entry : placed) {
    std::size_t anchor = kEnd;
    if (entry[1].is_string()) {
      const auto found = at.find(entry[1].get_ref<const std::string&>());
      if (found == at.end()) return std::nullopt;
      anchor = found->second;
    }
    const std::string& uuid = entry[0].get_ref<const std::string&>();
    const auto sent_record = sent.records.find(uuid);
    const Place place = sent_record != sent.records.end()
                            ? Place{sent_record->second, 0}
                            : Place{nullptr, static_cast<std::size_t>(stored.records.at(uuid) - kept_records.data())};
    link_after(anchor, uuid, place);
  }
  std::vector<Place> order;
  order.reserve(places.size());
  for (std::size_t i = first; i != kEnd; i = next[i]) order.push_back(places[i]);
  return order;
}

// The collection rebuilt in its new order. The stored records are moved out
// of their list, each at most once.
std::optional<json> rebuilt_collection(json* stored, json& sent) {
  json none = json::array();
  json& kept = stored ? *stored : none;
  if (!kept.is_array()) return std::nullopt;
  const UuidIndex stored_records = index_by_uuid(kept);
  const UuidIndex sent_records = index_by_uuid(sent.at("records"));
  if (!stored_records.keyed || !sent_records.keyed) return std::nullopt;
  const std::optional<std::vector<Place>> sources = placed_order(kept, stored_records, sent_records, sent);
  if (!sources) return std::nullopt;
  auto& kept_records = kept.get_ref<json::array_t&>();

  // Every record moves into place, on every core; each sent one leaves
  // behind what the answer compares with.
  json rebuilt = json::array();
  auto& records = rebuilt.get_ref<json::array_t&>();
  records.resize(sources->size());
  each_on_every_core(sources->size(), [&](std::size_t i) {
    const Place& place = (*sources)[i];
    if (!place.sent) {
      records[i] = std::move(kept_records[place.kept_at]);
      return;
    }
    json& record = *const_cast<json*>(place.sent);
    std::string text = sent_text(record);
    std::string uuid = *uuid_of(record);
    records[i] = std::move(record);
    record = json{{"uuid", std::move(uuid)}, {kSentText, std::move(text)}};
  });
  return rebuilt;
}

}  // namespace

std::optional<json> snapshot_with_changes(std::optional<json> stored, json& changes) {
  if (!well_formed(changes) || !based_on_stored(changes.at("base"), stored)) return std::nullopt;
  json& set = changes.at("set");
  const json& remove = changes.at("remove");
  json& collections = changes.at("collections");

  json incoming = json::object();
  for (auto it = collections.begin(); it != collections.end(); ++it) {
    auto list = stored->find(it.key());
    std::optional<json> rebuilt = rebuilt_collection(list == stored->end() ? nullptr : &*list, *it);
    if (!rebuilt) return std::nullopt;
    incoming[it.key()] = std::move(*rebuilt);
  }
  for (auto it = stored->begin(); it != stored->end(); ++it) {
    if (!set.contains(it.key()) && !collections.contains(it.key()) && !removes(remove, it.key())) {
      incoming[it.key()] = std::move(*it);
    }
  }
  for (auto it = set.begin(); it != set.end(); ++it) {
    std::string text = sent_text(*it);
    incoming[it.key()] = std::move(*it);
    *it = std::move(text);
  }
  return incoming;
}

std::unordered_set<std::string> lists_carried_whole(const CompactText& held, const json& changes) {
  std::unordered_set<std::string> whole;
  if (!well_formed(changes)) return whole;
  const json& set = changes.at("set");
  const json& remove = changes.at("remove");
  const json& collections = changes.at("collections");
  for (const CompactText::Member& member : held.members) {
    if (member.list && !set.contains(member.key) && !collections.contains(member.key) && !removes(remove, member.key)) {
      whole.insert(member.key);
    }
  }
  return whole;
}

void UnsentRewrites::add_to(json& entries) {
  for (auto& [key, value] : whole.items()) entries[key] = std::move(value);
  for (auto& [key, list] : records.items()) {
    json& entry = entries[key];
    if (!entry.is_array()) entry = json::array();
    for (json& record : list) entry.push_back(std::move(record));
  }
}

json take_written_entries(json& written, const json& changes) {
  json entries = json::object();
  const json& set = changes.at("set");
  for (auto it = set.begin(); it != set.end(); ++it) {
    auto value = written.find(it.key());
    if (value != written.end()) entries[it.key()] = std::move(*value);
  }
  const json& collections = changes.at("collections");
  for (auto it = collections.begin(); it != collections.end(); ++it) {
    const json& sent = it->at("records");
    if (sent.empty()) continue;
    auto list = written.find(it.key());
    const UuidIndex index = index_by_uuid(list != written.end() ? *list : kNoRecords);
    json& records = entries[it.key()] = json::array();
    for (const json& record : sent) {
      auto found = index.records.find(*uuid_of(record));
      if (found != index.records.end()) records.push_back(std::move(*const_cast<json*>(found->second)));
    }
  }
  return entries;
}

UnsentRewrites unsent_rewrites(const json& stored, json& written, const json& changes) {
  UnsentRewrites unsent;
  const json& set = changes.at("set");
  const json& collections = changes.at("collections");
  for (auto it = written.begin(); it != written.end(); ++it) {
    const std::string& key = it.key();
    if (set.contains(key) || key == "savedAt" || key == "storageRevision") continue;
    const json* before = member(stored, key);
    const UuidIndex stored_records = index_by_uuid(before && before->is_array() ? *before : kNoRecords);
    const UuidIndex written_records = index_by_uuid(it->is_array() ? *it : kNoRecords);
    if (!(before && before->is_array() && stored_records.keyed && it->is_array() && written_records.keyed)) {
      if (!before || !json_equal(*before, *it)) unsent.whole[key] = std::move(*it);
      continue;
    }
    const json* sent = member(collections, key);
    const UuidIndex sent_records = index_by_uuid(sent ? sent->at("records") : kNoRecords);
    for (const json& record : *it) {
      const std::string& uuid = *uuid_of(record);
      if (sent_records.records.count(uuid)) continue;
      auto kept = stored_records.records.find(uuid);
      if (kept == stored_records.records.end() || !json_equal(*kept->second, record)) {
        json& list = unsent.records[key];
        if (!list.is_array()) list = json::array();
        list.push_back(record);
      }
    }
  }
  return unsent;
}

json rewritten_entries(json viewed, const json& changes) {
  const json& set = changes.at("set");
  const json& collections = changes.at("collections");
  json rewritten = json::object();
  for (auto it = viewed.begin(); it != viewed.end(); ++it) {
    const std::string& key = it.key();
    if (key == "costAccess") {
      rewritten[key] = std::move(*it);
    } else if (const json* collection = member(collections, key)) {
      const UuidIndex sent = index_by_uuid(collection->at("records"));
      json records = json::array();
      for (json& record : *it) {
        const std::string* uuid = uuid_of(record);
        auto found = uuid ? sent.records.find(*uuid) : sent.records.end();
        if (found == sent.records.end() || !sent_as(*found->second, record)) records.push_back(std::move(record));
      }
      if (!records.empty()) rewritten[key] = std::move(records);
    } else if (!set.contains(key) || sent_text(*it) != set.at(key).get_ref<const std::string&>()) {
      rewritten[key] = std::move(*it);
    }
  }
  return rewritten;
}

}  // namespace ondrix
