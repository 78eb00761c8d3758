#include "lib/files/compact_text.h"

#include "lib/json/every_core.h"

#include <string_view>

namespace ondrix {

nlohmann::json CompactText::parsed() const { return parsed_without({}); }

// The tree's frame is built first, every list already of its length, so that
// each thread parses into places of its own and nothing moves afterwards.
nlohmann::json CompactText::parsed_without(const std::unordered_set<std::string>& left_out) const {
  nlohmann::json object = nlohmann::json::object();
  struct Piece {
    std::string_view text;
    nlohmann::json* place;
  };
  std::vector<Piece> pieces;
  const std::string_view all(text);
  for (const Member& member : members) {
    nlohmann::json& value = object[member.key];
    if (!member.list) {
      pieces.push_back({all.substr(member.begin, member.end - member.begin), &value});
      continue;
    }
    value = nlohmann::json::array();
    if (left_out.contains(member.key)) continue;
    auto& items = value.get_ref<nlohmann::json::array_t&>();
    items.resize(member.item_ends.size());
    std::size_t begin = member.begin + 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      pieces.push_back({all.substr(begin, member.item_ends[i] - begin), &items[i]});
      begin = member.item_ends[i] + 1;
    }
  }
  each_on_every_core(pieces.size(), [&pieces](std::size_t i) { *pieces[i].place = nlohmann::json::parse(pieces[i].text); });
  return object;
}

}  // namespace ondrix
