/*
 * Finds what a save left untouched by comparing keys and uuids, not contents. unchanged_parts
 * walks the written snapshot's members and passes over those that are stamped, set or new; one
 * outside the changed collections counts as held whole. A rebuilt array goes through held_places,
 * which matches its records to held positions by uuid.
 */
#include "lib/store/unchanged_parts.h"

#include "lib/json/member_texts.h"

#include <string_view>

namespace ondrix {
namespace {

using nlohmann::json;

// Set by every save, so never the held value.
bool stamp(const std::string& key) { return key == "savedAt" || key == "storageRevision"; }

// Of a rebuilt collection, each record's held place: none for a sent record,
// or one the held list does not have.
std::vector<std::optional<std::size_t>> held_places(const json* stored, const json& written, const json& sent) {
  std::unordered_map<std::string_view, std::size_t> places;
  if (stored && stored->is_array()) {
    const std::vector<const std::string*> uuids = texts_of(*stored, "uuid");
    places.reserve(uuids.size());
    for (std::size_t i = 0; i < uuids.size(); ++i) places.emplace(*uuids[i], i);
  }
  // A sent record may differ from the held one of its uuid, so that place is dropped: held a, b, c
  // with b sent gives 0, none, 2 for the same written order.
  for (const std::string* uuid : texts_of(sent, "uuid")) places.erase(*uuid);
  std::vector<std::optional<std::size_t>> held;
  held.reserve(written.size());
  for (const std::string* uuid : texts_of(written, "uuid")) {
    // An empty uuid identifies no record, so it never matches a held place.
    const auto found = uuid->empty() ? places.end() : places.find(*uuid);
    held.push_back(found == places.end() ? std::nullopt : std::optional<std::size_t>(found->second));
  }
  return held;
}

}  // namespace

HeldParts unchanged_parts(const json& stored, const json& written, const json& changes) {
  HeldParts parts;
  const json& set = changes.at("set");
  const json& collections = changes.at("collections");
  for (auto it = written.begin(); it != written.end(); ++it) {
    const std::string& key = it.key();
    const auto before = stored.find(key);
    if (stamp(key) || set.contains(key) || before == stored.end()) continue;
    const auto collection = collections.find(key);
    if (collection == collections.end()) {
      parts.members.insert(key);
    } else if (it->is_array()) {
      parts.items.emplace(key, held_places(&*before, *it, collection->at("records")));
    }
  }
  return parts;
}

}  // namespace ondrix
