#pragma once

#include "economics/record_positions.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace ondrix {

// The records of a list by the text of one key, in list order, so that "the
// first record whose key is ..." is one lookup. It refers to the records,
// which must neither change nor move while it is used.
class RecordIndex {
 public:
  // Indexed afresh.
  RecordIndex(const nlohmann::json& records, const char* key);
  // Read from positions made of this very list, or of a copy of it.
  RecordIndex(const nlohmann::json& records, const RecordPositions& held);

  const nlohmann::json* first(std::string_view text) const;
  std::vector<const nlohmann::json*> all(std::string_view text) const;

 private:
  const RecordPositions& positions() const { return held_ ? *held_ : *own_; }

  const nlohmann::json& records_;
  std::optional<RecordPositions> own_;
  const RecordPositions* held_ = nullptr;
};

}  // namespace ondrix
