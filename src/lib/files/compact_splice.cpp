#include "lib/files/compact_splice.h"

#include <algorithm>
#include <string_view>

namespace ondrix {
namespace {

using nlohmann::json;

// The held text's members are in the order of their keys, as an object's are.
const CompactText::Member& held_member(const CompactText& held, const std::string& key) {
  return *std::lower_bound(held.members.begin(), held.members.end(), key,
                           [](const CompactText::Member& member, const std::string& k) { return member.key < k; });
}

// Where a held list's item begins: one past the "[" or the "," before it.
std::size_t item_begin(const CompactText::Member& list, std::size_t item) {
  return (item == 0 ? list.begin : list.item_ends[item - 1]) + 1;
}

class Splicer {
 public:
  Splicer(const CompactText& held, CompactText& out) : held_(held), out_(out) {}

  // A held value as it stands, its items' ends moved with it.
  void copy_member(const CompactText::Member& kept, CompactText::Member& member) {
    const std::size_t shift = out_.text.size() - kept.begin;
    out_.text.append(std::string_view(held_.text).substr(kept.begin, kept.end - kept.begin));
    member.item_ends.reserve(kept.item_ends.size());
    for (std::size_t end : kept.item_ends) member.item_ends.push_back(end + shift);
  }

  // A list item by item: each run of held items that follow one another in
  // the held list is copied at once, commas included.
  void write_items(const json& list, const std::vector<std::optional<std::size_t>>* from, CompactText::Member& member) {
    const auto& items = list.get_ref<const json::array_t&>();
    const CompactText::Member* kept = from ? &held_member(held_, member.key) : nullptr;
    member.item_ends.reserve(items.size());
    out_.text.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_.text.push_back(',');
      if (!from || !(*from)[i]) {
        append_compact(out_.text, items[i]);
        member.item_ends.push_back(out_.text.size());
        continue;
      }
      const std::size_t first = *(*from)[i];
      std::size_t last = i;
      while (last + 1 < items.size() && (*from)[last + 1] && *(*from)[last + 1] == first + (last + 1 - i)) ++last;
      const std::size_t begin = item_begin(*kept, first);
      const std::size_t shift = out_.text.size() - begin;
      const std::size_t end = kept->item_ends[first + (last - i)];
      out_.text.append(std::string_view(held_.text).substr(begin, end - begin));
      for (std::size_t k = first; k <= first + (last - i); ++k) member.item_ends.push_back(kept->item_ends[k] + shift);
      i = last;
    }
    out_.text.push_back(']');
  }

 private:
  const CompactText& held_;
  CompactText& out_;
};

}  // namespace

CompactText spliced_text(const CompactText& held, const json& object, const HeldParts& parts) {
  CompactText out;
  out.text.reserve(held.text.size());
  Splicer splicer(held, out);
  out.text.push_back('{');
  bool first = true;
  for (const auto& [key, value] : object.get_ref<const json::object_t&>()) {
    if (!first) out.text.push_back(',');
    first = false;
    append_compact(out.text, json(key));
    out.text.push_back(':');
    CompactText::Member& member = out.members.emplace_back();
    member.key = key;
    member.list = value.is_array();
    member.begin = out.text.size();
    const auto items = parts.items.find(key);
    if (parts.members.contains(key)) {
      splicer.copy_member(held_member(held, key), member);
    } else if (member.list) {
      splicer.write_items(value, items == parts.items.end() ? nullptr : &items->second, member);
    } else {
      append_compact(out.text, value);
    }
    member.end = out.text.size();
  }
  out.text.push_back('}');
  return out;
}

}  // namespace ondrix
