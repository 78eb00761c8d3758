/*
 * Groups list positions by id in one pass at construction, so later lookups only read the map.
 */
#include "lib/store/withholding_ids.h"

#include "lib/json/member_texts.h"

namespace ondrix {

WithholdingIds::WithholdingIds(const nlohmann::json& withholdings) {
  const std::vector<const std::string*> ids = texts_of(withholdings, "id");
  positions_.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<std::size_t>& same_id = positions_[*ids[i]];
    same_id.push_back(i);
    // Tested at exactly two, so ids a, b, a, a list a once.
    if (same_id.size() == 2) repeated_.push_back(*ids[i]);
  }
}

const std::vector<std::size_t>& WithholdingIds::positions(const std::string& id) const {
  // Static, because the empty answer is returned by reference.
  static const std::vector<std::size_t> kNone;
  auto found = positions_.find(id);
  return found == positions_.end() ? kNone : found->second;
}

}  // namespace ondrix
