/*
 * Matches stored and incoming records one to one by the text of a key, and uses that matching to
 * tell added records from carried ones. An added record is refused when another incoming record
 * has its id or uuid.
 */
#include "economics/record_pairing.h"

#include "economics/record_reading.h"

#include <string_view>
#include <unordered_map>

namespace ondrix {
namespace {

using nlohmann::json;

// How many records of the list carry each non-empty text of the key.
std::unordered_map<std::string_view, std::size_t> uses(const json& records, const char* key) {
  // The keys are views of the records' own texts, so the list must stay unchanged while the map is
  // used.
  std::unordered_map<std::string_view, std::size_t> count;
  for (const json& record : records) {
    const std::string& text = text_of(record, key);
    if (!text.empty()) ++count[text];
  }
  return count;
}

}  // namespace

// Repeated texts pair in list order: with a stored twice and incoming three times, the first two
// pair and the third stays unpaired. A list that is not an array counts as empty.
RecordPairing::RecordPairing(const json& stored, const json& incoming, const char* key, bool pair_empty) {
  const std::size_t stored_size = stored.is_array() ? stored.size() : 0;
  const std::size_t incoming_size = incoming.is_array() ? incoming.size() : 0;
  incoming_of_.assign(stored_size, std::nullopt);
  stored_of_.assign(incoming_size, std::nullopt);

  // The stored indices of each text, in order, and how far each is taken.
  struct Waiting {
    std::vector<std::size_t> indices;
    std::size_t taken = 0;
  };
  std::unordered_map<std::string_view, Waiting> waiting;
  for (std::size_t i = 0; i < stored_size; ++i) {
    const std::string& text = text_of(stored[i], key);
    if (pair_empty || !text.empty()) waiting[text].indices.push_back(i);
  }
  for (std::size_t j = 0; j < incoming_size; ++j) {
    const std::string& text = text_of(incoming[j], key);
    if (!pair_empty && text.empty()) continue;
    auto found = waiting.find(text);
    if (found == waiting.end() || found->second.taken == found->second.indices.size()) continue;
    // Advancing taken uses up the stored record, so no two incoming records share it.
    const std::size_t i = found->second.indices[found->second.taken++];
    incoming_of_[i] = j;
    stored_of_[j] = i;
  }
}

std::optional<std::size_t> RecordPairing::incoming_of(std::size_t stored_index) const {
  return stored_index < incoming_of_.size() ? incoming_of_[stored_index] : std::nullopt;
}

std::optional<std::size_t> RecordPairing::stored_of(std::size_t incoming_index) const {
  return incoming_index < stored_of_.size() ? stored_of_[incoming_index] : std::nullopt;
}

Problem check_added_identities(const json& stored, const json& incoming,
                               const std::function<std::string(const std::string&)>& refusal) {
  if (!incoming.is_array()) return std::nullopt;
  // Empty ids pair too, so an incoming record without an id is matched to a stored one without an
  // id before it counts as added.
  const RecordPairing by_id(stored, incoming, "id", true);
  const auto ids = uses(incoming, "id");
  const auto uuids = uses(incoming, "uuid");
  for (std::size_t j = 0; j < incoming.size(); ++j) {
    if (by_id.stored_of(j)) continue;
    const std::string& id = text_of(incoming[j], "id");
    const std::string& uuid = text_of(incoming[j], "uuid");
    // The counts include the record itself, hence more than one. With A stored once and incoming
    // twice, the second A is unpaired and refused.
    const bool id_taken = !id.empty() && ids.at(id) > 1;
    const bool uuid_taken = !uuid.empty() && uuids.at(uuid) > 1;
    if (id_taken || uuid_taken) return refusal(id.empty() ? uuid : id);
  }
  return std::nullopt;
}

}  // namespace ondrix
