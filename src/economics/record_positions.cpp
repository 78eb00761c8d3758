/*
 * Indexes a list as chains of positions, one chain per text hash. Different texts can share a
 * chain, which is why lookups compare the text again.
 */
#include "economics/record_positions.h"

#include "lib/json/member_texts.h"
#include "lib/json/record_reading.h"

namespace ondrix {

RecordPositions::RecordPositions(const nlohmann::json& records, const char* key) : key_(key) {
  if (!records.is_array()) return;
  const std::vector<const std::string*> texts = texts_of(records, key);
  next_.assign(texts.size(), kEnd);
  ends_.reserve(texts.size());
  const std::hash<std::string_view> hash;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    // Appending at the chain's last position keeps list order without a walk: a, b, a links 0 to
    // 2.
    auto [at, inserted] = ends_.try_emplace(hash(*texts[index]), Ends{index, index});
    if (!inserted) {
      next_[at->second.last] = index;
      at->second.last = index;
    }
  }
}

std::string_view RecordPositions::text_at(const nlohmann::json& records, std::size_t i) const {
  return text_of(records[i], key_.c_str());
}

}  // namespace ondrix
