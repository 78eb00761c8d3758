#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ondrix {

// Indexes that the guards build over lists of the stored copy, kept with the
// held copy so that a later save of changes does not index those lists
// again. Each stands for one list exactly as the held copy holds it: after a
// write only the indexes of the lists written back as they were held remain.
class HeldIndexes {
 public:
  // The index `name` of the stored list `list`, made of `arguments` when none
  // is held. One name is always given the same type.
  template <typename Index, typename... Arguments>
  const Index& of(const std::string& list, const std::string& name, const Arguments&... arguments) {
    Entry& entry = entries_[name];
    if (!entry.index) entry = {list, std::make_shared<const Index>(arguments...)};
    return *static_cast<const Index*>(entry.index.get());
  }

  // What a write leaves standing, given the lists it wrote as they were held.
  HeldIndexes after_write(const std::unordered_set<std::string>& unchanged_lists) && {
    HeldIndexes kept;
    for (auto& [name, entry] : entries_) {
      if (unchanged_lists.contains(entry.list)) kept.entries_.emplace(name, std::move(entry));
    }
    return kept;
  }

 private:
  struct Entry {
    std::string list;
    std::shared_ptr<const void> index;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ondrix
