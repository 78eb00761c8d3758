#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

// The records of a list grouped by the text of one key, in list order, so
// that "the first record whose key is ..." is one lookup.
class RecordIndex {
 public:
  RecordIndex(const nlohmann::json& records, const char* key);

  const nlohmann::json* first(const std::string& text) const;
  const std::vector<const nlohmann::json*>& all(const std::string& text) const;

 private:
  std::unordered_map<std::string, std::vector<const nlohmann::json*>> groups_;
};

}  // namespace ondrix
