#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ondrix {

// Where the records of a list stand by the text of one key, in list order.
// It holds hashes and positions, never pointers, and reads each candidate's
// text in the list it is asked about, so it answers alike for every copy of
// the list it was made of: the held copy keeps it from save to save.
class RecordPositions {
 public:
  RecordPositions(const nlohmann::json& records, const char* key);

  // Each position, in order, of a record of `records` whose text is `text`,
  // until `take` answers false.
  template <typename Take>
  void each(const nlohmann::json& records, std::string_view text, Take take) const {
    auto at = ends_.find(std::hash<std::string_view>()(text));
    for (std::size_t i = at == ends_.end() ? kEnd : at->second.first; i != kEnd; i = next_[i]) {
      if (i < records.size() && text_at(records, i) == text && !take(i)) return;
    }
  }

 private:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  std::string_view text_at(const nlohmann::json& records, std::size_t i) const;

  std::string key_;
  std::vector<std::size_t> next_;  // the next record whose text has the same hash
  struct Ends {
    std::size_t first;
    std::size_t last;
  };
  std::unordered_map<std::size_t, Ends> ends_;
};

}  // namespace ondrix
