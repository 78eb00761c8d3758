#pragma once

#include "lib/base/fallible.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondrix {

// The records of a stored list and of the list a save sends, paired by the
// text of one key in list order: the k-th stored record with a text goes with
// the k-th incoming record with that text. A stored file that already holds
// two records with one id thus compares each with its own counterpart, and
// never both with the first.
class RecordPairing {
 public:
  // With `pair_empty` false, records whose text is empty stay unpaired.
  RecordPairing(const nlohmann::json& stored, const nlohmann::json& incoming, const char* key, bool pair_empty);

  // The index of the incoming record paired with the stored record at this
  // index, or nothing.
  std::optional<std::size_t> incoming_of(std::size_t stored_index) const;
  // The index of the stored record paired with the incoming record at this
  // index, or nothing.
  std::optional<std::size_t> stored_of(std::size_t incoming_index) const;

 private:
  std::vector<std::optional<std::size_t>> incoming_of_;
  std::vector<std::optional<std::size_t>> stored_of_;
};

// Refuses a save that adds a record (one that no stored record of the same id
// is paired with) whose non-empty `id` or `uuid` another incoming record of
// the list also uses; `refusal` names the added record. Records a stored file
// already shares an id between come back paired and are not added.
Problem check_added_identities(const nlohmann::json& stored, const nlohmann::json& incoming,
                               const std::function<std::string(const std::string&)>& refusal);

}  // namespace ondrix
