#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace ondrix {

// A JSON object as its compact text (the bytes compact_json writes), with
// where each top-level member's value lies in it and, for a list, where each
// of its items ends. A company held this way costs about its file's size,
// where its parsed tree costs six times that, and its records parse apart on
// every core when a save needs the tree.
struct CompactText {
  struct Member {
    std::string key;
    std::size_t begin = 0;  // the value's first byte
    std::size_t end = 0;    // one past its last
    bool list = false;
    // Of a list: one past each item's last byte; an item begins one byte
    // after the end before it (past "[" or ",").
    std::vector<std::size_t> item_ends;
  };

  std::string text;
  std::vector<Member> members;

  // The object the text stands for, each list item parsed on its own on up to
  // every core.
  nlohmann::json parsed() const;
  // The same, but each list named in `left_out` an empty list, never parsed.
  nlohmann::json parsed_without(const std::unordered_set<std::string>& left_out) const;
};

// Throws nlohmann::json::exception as compact_json does, for the same value.
CompactText compact_text(const nlohmann::json& object);

// The value's compact text appended to `out`: the bytes compact_json writes
// for it, and its errors.
void append_compact(std::string& out, const nlohmann::json& value);

}  // namespace ondrix
