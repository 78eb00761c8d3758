#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ondrix {

// The records of a list by the text of one key, in list order, so that "the
// first record whose key is ..." is one lookup. It refers to the records' own
// texts, which must neither change nor move while it is used.
class RecordIndex {
 public:
  RecordIndex(const nlohmann::json& records, const char* key);

  const nlohmann::json* first(std::string_view text) const;
  std::vector<const nlohmann::json*> all(std::string_view text) const;

 private:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  std::vector<const nlohmann::json*> records_;
  std::vector<std::size_t> next_;  // the next record with the same text
  struct Ends {
    std::size_t first;
    std::size_t last;
  };
  std::unordered_map<std::string_view, Ends> ends_;
};

}  // namespace ondrix
