/*
 * Answers key lookups by handing the list and the text to RecordPositions, then turning positions
 * into record pointers. Positions are either built and owned here or borrowed, and borrowed ones
 * must outlive the index.
 */
#include "economics/record_index.h"

namespace ondrix {

RecordIndex::RecordIndex(const nlohmann::json& records, const char* key) : records_(records), own_(std::in_place, records, key) {}

RecordIndex::RecordIndex(const nlohmann::json& records, const RecordPositions& held) : records_(records), held_(&held) {}

const nlohmann::json* RecordIndex::first(std::string_view text) const {
  const nlohmann::json* found = nullptr;
  positions().each(records_, text, [&](std::size_t i) {
    found = &records_[i];
    // Answering false ends the walk at the first match.
    return false;
  });
  return found;
}

std::vector<const nlohmann::json*> RecordIndex::all(std::string_view text) const {
  std::vector<const nlohmann::json*> found;
  positions().each(records_, text, [&](std::size_t i) {
    found.push_back(&records_[i]);
    return true;
  });
  return found;
}

}  // namespace ondrix
