#pragma once

#include "lib/files/compact_text.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ondrix {

// What of an object's text can be an earlier text's bytes: the members whose
// value is the one the earlier text holds, and, of a list, each item that is
// the earlier list's item at a place of it.
struct HeldParts {
  std::unordered_set<std::string> members;
  // Of a list, for each of its items: the earlier item it is, or none.
  std::unordered_map<std::string, std::vector<std::optional<std::size_t>>> items;
};

// compact_text(object), its bytes and its places, with the held parts copied
// from `held` and only the rest written: a save writes what it changed, not
// the company. Every member named held is one of `held`'s, and every list
// named has one entry per item. Throws as compact_text does, for the same
// value, since the held bytes were once written from a text that could be.
CompactText spliced_text(const CompactText& held, const nlohmann::json& object, const HeldParts& parts);

}  // namespace ondrix
