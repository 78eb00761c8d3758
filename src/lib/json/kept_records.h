#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ondrix {

// Which records of a snapshot rebuilt from the stored one are stored records
// carried over untouched: a guard that compares such a record with the very
// stored record it came from knows the two equal without reading them. By
// default nothing is known kept, and every comparison is made.
class KeptRecords {
 public:
  KeptRecords() = default;
  // Of the snapshot that a save of changes rebuilt from `stored`, before
  // anything rewrote it: a stored list the changes neither name, set nor
  // remove is carried over whole; in a list they name, every record whose
  // uuid they did not send is the stored record of that uuid.
  KeptRecords(const nlohmann::json& stored, const nlohmann::json& incoming, const nlohmann::json& changes);

  // What is known kept of one collection.
  class List {
   public:
    // Whether the incoming record at this position is the stored record at
    // that position, carried over.
    bool kept(std::size_t stored_index, std::size_t incoming_index) const;
    // Whether the incoming record at this position is a stored one, carried over.
    bool carried(std::size_t incoming_index) const;
    // The position of the stored record carried over to this incoming
    // position, or none.
    std::optional<std::size_t> stored_of(std::size_t incoming_index) const;
    // For each of a stored list's positions, the position among the
    // incoming list's it was carried over to, or none: the stored record
    // left the list, removed or replaced by one the save sent.
    std::vector<std::optional<std::size_t>> carried_to(std::size_t stored_size, std::size_t incoming_size) const;

   private:
    friend class KeptRecords;
    bool whole_ = false;
    const std::vector<std::optional<std::size_t>>* from_ = nullptr;
  };
  List of(const std::string& collection) const;

 private:
  std::unordered_set<std::string> whole_;
  // Per named collection, each incoming position's stored position.
  std::unordered_map<std::string, std::vector<std::optional<std::size_t>>> from_;
};

}  // namespace ondrix
