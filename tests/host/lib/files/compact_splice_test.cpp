/*
 * Checks spliced_text, which builds a company's compact text from an earlier one by reusing the
 * parts named in HeldParts, against compact_text, which writes everything anew. The first test
 * makes random edits to an object and keeps HeldParts in step with them, then compares both the
 * bytes and the index of places. Its result becomes the held text of the next round, so an error
 * in a place would carry forward. The second test checks that text which cannot be written gives
 * the same error both ways.
 */
#include "lib/files/compact_splice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ondrix::testing {
namespace {

using nlohmann::json;
using Places = std::vector<std::optional<std::size_t>>;

// Texts and numbers of every form the writer treats apart: plain, escaped,
// Arabic, past the BMP, the line separator; integers at their limits, floats
// that print long, negative zero, and NaN, written as null.
const char* const kTexts[] = {"Vis inox", "Société Nour — 12,500 DT", "مخابز الشمال", "quote \" and \\ slash /",
                              "\n\t\x01\x1f", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", ""};
const json kNumbers[] = {0, -7, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                         0.1 + 0.2, -0.0, 1e300, 5e-324, 2.5, std::numeric_limits<double>::quiet_NaN()};

// Seeded source of random JSON, and of the random choices of the edits too, so a failing seed and
// round can be run again.
class Company {
 public:
  explicit Company(unsigned seed) : random_(seed) {}

  // Gives 0 to n - 1, so n must be at least 1: with 0 the upper bound would wrap round. Callers
  // check for empty lists first.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  json value(int depth = 0) {
    // Past depth 2 only the first four cases, the scalars, can be drawn, which ends the nesting:
    // value() holds at most three levels of lists or objects, and a record's fields, started at
    // depth 1, at most two.
    switch (below(depth > 2 ? 4 : 6)) {
      case 0: return nullptr;
      case 1: return chance(50);
      case 2: return kNumbers[below(std::size(kNumbers))];
      case 3: return std::string(kTexts[below(std::size(kTexts))]) + kTexts[below(std::size(kTexts))];
      case 4: {
        json list = json::array();
        for (std::size_t i = below(4); i > 0; --i) list.push_back(value(depth + 1));
        return list;
      }
      default: {
        json object = json::object();
        // A key may be drawn twice, leaving fewer members than turns, and it may be the empty
        // string.
        for (std::size_t i = below(4); i > 0; --i) object[kTexts[below(std::size(kTexts))]] = value(depth + 1);
        return object;
      }
    }
  }

  json record() {
    // The running number keeps records distinct even when their random fields agree, so a splice
    // that reuses the wrong item shows up in the bytes.
    json made = {{"uuid", "u" + std::to_string(next_uuid_++)}};
    for (std::size_t i = 1 + below(3); i > 0; --i) made[std::string("k") + std::to_string(below(6))] = value(1);
    return made;
  }

  json list(std::size_t size) {
    json made = json::array();
    for (std::size_t i = 0; i < size; ++i) made.push_back(record());
    return made;
  }

 private:
  std::mt19937 random_;
  int next_uuid_ = 0;
};

// Equal bytes do not prove the index right, and the next splice cuts the held text by these
// places. The sizes are asserted first because both lists are read by the same index.
void expect_same_places(const CompactText& spliced, const CompactText& whole) {
  ASSERT_EQ(spliced.members.size(), whole.members.size());
  for (std::size_t i = 0; i < whole.members.size(); ++i) {
    const CompactText::Member& a = spliced.members[i];
    const CompactText::Member& b = whole.members[i];
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.begin, b.begin) << b.key;
    EXPECT_EQ(a.end, b.end) << b.key;
    EXPECT_EQ(a.list, b.list) << b.key;
    EXPECT_EQ(a.item_ends, b.item_ends) << b.key;
  }
}

// Rounds of random edits, each spliced from the text the round before
// spliced: the bytes and every place equal writing the whole object again.
TEST(SplicedText, EqualsTheWholeTextAfterEveryKindOfEdit) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Company company(seed);
    // A list past the writer's part size, so the whole text is written in
    // parts on every core.
    json object = {{"docs", company.list(2600)}, {"clients", company.list(12)}, {"payments", company.list(0)},
                   {"company", company.value()}, {"lang", "ar"}, {"schemaVersion", 9}};
    CompactText held = compact_text(object);
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // HeldParts says what may be copied from the held text: members names values kept whole, and
      // items gives, for each item of a list, its place in the held list, or nullopt for one to be
      // written. A key in neither is written anew.
      HeldParts parts;
      json next = object;
      std::vector<std::string> lists;
      // Keys given a new value or removed in this round. Their items no longer match places in the
      // held list, so later edits of the round must leave them alone.
      std::set<std::string> set_whole;
      auto editable = [&](const std::string& key) {
        return next.contains(key) && next[key].is_array() && !set_whole.contains(key);
      };
      for (const auto& [key, value] : next.items()) {
        if (value.is_array()) lists.push_back(key);
        // Everything starts as held whole, and each edit then withdraws what it changes.
        parts.members.insert(key);
      }
      // Edited lists name each item's place; an untouched one is held
      // either way.
      auto places_of = [&](const std::string& key) -> Places& {
        if (!parts.items.contains(key)) {
          Places& places = parts.items[key];
          // Starts as 0, 1, 2 and so on, every item still at its held place. From here each edit
          // makes the same insertion or removal in the list and in its places, which keeps the two
          // the same length.
          for (std::size_t i = 0; i < next[key].size(); ++i) places.push_back(i);
        }
        // A list described item by item must no longer count as held whole, so its key moves from
        // members to items.
        parts.members.erase(key);
        return parts.items[key];
      };
      for (std::size_t edits = 1 + company.below(5); edits > 0; --edits) {
        const std::string key = lists[company.below(lists.size())];
        if (!editable(key)) continue;
        auto& items = next[key].get_ref<json::array_t&>();
        Places& places = places_of(key);
        // The 0 for an empty list only avoids drawing from nothing; the cases that use the
        // position check for empty again.
        const std::size_t at = items.empty() ? 0 : company.below(items.size());
        switch (company.below(8)) {
          case 0:  // added, at the front or anywhere
          case 1: {
            // The upper bound is size + 1, so a record can also go after the last one.
            const std::size_t to = company.chance(50) ? 0 : company.below(items.size() + 1);
            items.insert(items.begin() + to, company.record());
            places.insert(places.begin() + to, std::nullopt);
            break;
          }
          case 2:  // replaced
            if (items.empty()) break;
            items[at] = company.record();
            places[at] = std::nullopt;
            break;
          case 3:  // removed
            if (items.empty()) break;
            items.erase(items.begin() + at);
            places.erase(places.begin() + at);
            break;
          case 4: {  // moved
            if (items.empty()) break;
            // Drawn before the removal, yet still a valid position afterwards: from n items it is
            // at most n - 1, the end of the shortened list. The item takes its held place along,
            // so moving the first of 0, 1, 2 to the end gives 1, 2, 0.
            const std::size_t to = company.below(items.size());
            json moved = std::move(items[at]);
            const auto place = places[at];
            items.erase(items.begin() + at);
            places.erase(places.begin() + at);
            items.insert(items.begin() + to, std::move(moved));
            places.insert(places.begin() + to, place);
            break;
          }
          case 5:  // a list set whole
            next[key] = company.list(company.below(5));
            // places_of has already taken the key out of members, so dropping its places leaves
            // the list in neither and it is written anew. The references items and places must not
            // be used after this.
            parts.items.erase(key);
            set_whole.insert(key);
            break;
          case 6:  // a top-level value set, added or removed
            next[company.chance(50) ? "company" : "notes"] = company.value();
            // Both keys are withdrawn although only one was set. That is still correct, as the
            // other is simply written again instead of copied.
            for (const char* set : {"company", "notes"}) {
              parts.members.erase(set);
              parts.items.erase(set);
              set_whole.insert(set);
            }
            break;
          default:
            for (const char* removed : {"lang", "notes"}) {
              if (company.chance(50)) continue;
              next.erase(removed);
              parts.items.erase(removed);
              set_whole.insert(removed);
            }
            break;
        }
      }
      // Sometimes names the places of one more list, often one without edits, so that copying it
      // item by item is tried as well as copying it whole.
      if (const std::string& key = lists[company.below(lists.size())]; editable(key) && company.chance(30)) places_of(key);
      // A list may have been removed or become another kind of value after its places were named,
      // and places without a list would describe nothing in next.
      for (const std::string& key : lists) {
        if (!next.contains(key) || !next[key].is_array()) parts.items.erase(key);
      }
      // Likewise, a removed key must not stay among the held members, since next has no such value
      // any more.
      std::erase_if(parts.members, [&](const std::string& key) { return !next.contains(key); });

      const CompactText whole = compact_text(next);
      const CompactText spliced = spliced_text(held, next, parts);
      // Asserted rather than expected: once the bytes differ, comparing places or going on from
      // this text would only add noise.
      ASSERT_EQ(spliced.text, whole.text);
      expect_same_places(spliced, whole);
      object = std::move(next);
      held = spliced;
    }
  }
}

// A changed text that cannot be written fails the splice as it fails the
// whole text, whatever the held bytes around it.
TEST(SplicedText, FailsWithTheWholeTextsErrorOnTextThatIsNotUtf8) {
  const json held_object = {{"clients", {{{"uuid", "c1"}, {"name", "Nour"}}, {{"uuid", "c2"}, {"name", "Amal"}}}},
                            {"company", {{"name", "Atelier"}}}};
  const CompactText held = compact_text(held_object);
  struct Row {
    const char* name;
    std::function<void(json&, HeldParts&)> edit;
  };
  // These three bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not allow.
  const std::string lone_surrogate = "\xed\xa0\x80";
  // Each row makes an edit and names the parts that stay held. In the first, client 0 is copied
  // and client 1 written; in the last, both old members are copied, so only the new key can cause
  // the error.
  const Row rows[] = {
      {"a lone surrogate's bytes in a replaced record",
       [&](json& o, HeldParts& p) { o["clients"][1]["name"] = lone_surrogate; p.items["clients"] = {0, std::nullopt}; }},
      {"a stray byte in a set value",
       [&](json& o, HeldParts& p) { o["company"]["name"] = "caf\xc3"; p.members = {"clients"}; }},
      {"a key that is not UTF-8",
       [&](json& o, HeldParts& p) { o["n\xe9w"] = 1; p.members = {"clients", "company"}; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json object = held_object;
    HeldParts parts;
    row.edit(object, parts);
    std::string whole_error, spliced_error;
    try {
      compact_text(object);
    } catch (const json::exception& e) {
      whole_error = e.what();
    }
    try {
      spliced_text(held, object, parts);
    } catch (const json::exception& e) {
      spliced_error = e.what();
    }
    // Both strings start empty, so without this check two calls that failed to throw would pass as
    // equal.
    EXPECT_FALSE(whole_error.empty());
    EXPECT_EQ(spliced_error, whole_error);
  }
}

}  // namespace
}  // namespace ondrix::testing
