#include "economics/record_index.h"

#include "lib/json/member_texts.h"
#include "lib/json/record_reading.h"

namespace ondrix {

RecordIndex::RecordIndex(const nlohmann::json& records, const char* key) {
  if (!records.is_array()) return;
  const std::vector<const std::string*> texts = texts_of(records, key);
  records_.reserve(records.size());
  next_.assign(records.size(), kEnd);
  ends_.reserve(records.size());
  for (const nlohmann::json& record : records) {
    const std::size_t index = records_.size();
    records_.push_back(&record);
    auto [at, inserted] = ends_.try_emplace(*texts[index], Ends{index, index});
    if (!inserted) {
      next_[at->second.last] = index;
      at->second.last = index;
    }
  }
}

const nlohmann::json* RecordIndex::first(std::string_view text) const {
  auto found = ends_.find(text);
  return found == ends_.end() ? nullptr : records_[found->second.first];
}

std::vector<const nlohmann::json*> RecordIndex::all(std::string_view text) const {
  std::vector<const nlohmann::json*> found;
  auto at = ends_.find(text);
  for (std::size_t i = at == ends_.end() ? kEnd : at->second.first; i != kEnd; i = next_[i]) found.push_back(records_[i]);
  return found;
}

}  // namespace ondrix
