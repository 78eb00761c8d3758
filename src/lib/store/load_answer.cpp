/*
 * Splices one member into a held object's text, copying the other members' bytes as written so
 * that only the new member is serialized.
 */
#include "lib/store/load_answer.h"

#include "lib/files/local_json.h"

#include <string_view>

namespace ondrix {

std::string text_with_member(const CompactText& held, const std::string& key, const nlohmann::json& value) {
  const std::string set = compact_json(nlohmann::json(key)) + ':' + compact_json(value);
  std::string out;
  out.reserve(held.text.size() + set.size() + 2);
  out.push_back('{');
  auto add = [&out](std::string_view member) {
    if (out.size() > 1) out.push_back(',');
    out.append(member);
  };
  bool placed = false;
  const std::string_view text(held.text);
  // With {"a":1,"b":2} the ends are 6 and 12, so `begin` goes from 1 to 7.
  std::size_t begin = 1;  // past "{", then past each ","
  for (const CompactText::Member& member : held.members) {
    const std::string_view written = text.substr(begin, member.end - begin);
    begin = member.end + 1;
    if (!placed && key <= member.key) {
      add(set);
      placed = true;
    }
    // An equal key has just had its replacement added above, so the old text is dropped.
    if (member.key != key) add(written);
  }
  if (!placed) add(set);
  out.push_back('}');
  return out;
}

}  // namespace ondrix
