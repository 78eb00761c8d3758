#include "economics/record_index.h"

#include "economics/record_reading.h"

namespace ondrix {

RecordIndex::RecordIndex(const nlohmann::json& records, const char* key) {
  if (!records.is_array()) return;
  for (const nlohmann::json& record : records) groups_[text_of(record, key)].push_back(&record);
}

const nlohmann::json* RecordIndex::first(const std::string& text) const {
  auto found = groups_.find(text);
  return found == groups_.end() ? nullptr : found->second.front();
}

const std::vector<const nlohmann::json*>& RecordIndex::all(const std::string& text) const {
  static const std::vector<const nlohmann::json*> kNone;
  auto found = groups_.find(text);
  return found == groups_.end() ? kNone : found->second;
}

}  // namespace ondrix
