#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

// A stored list of withholdings by the text of their `id`, the empty text
// for none: where the records of each id stand, in order. A save's
// withholding is paired with the stored one of its id in the same rank among
// those of that id, so only the records of an id that a save sent or took
// away, or that several stored records share, can pair otherwise than with
// themselves: the ids held here tell the fiscal guard which those are.
class WithholdingIds {
 public:
  explicit WithholdingIds(const nlohmann::json& withholdings);

  // The positions of the stored records of this id, in order.
  const std::vector<std::size_t>& positions(const std::string& id) const;
  // The ids that more than one stored record has.
  const std::vector<std::string>& repeated() const { return repeated_; }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> positions_;
  std::vector<std::string> repeated_;
};

}  // namespace ondrix
