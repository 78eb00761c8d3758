#include "lib/json/record_pairing.h"

#include "lib/json/member_texts.h"
#include "lib/json/record_reading.h"

#include <string_view>
#include <unordered_map>

namespace ondrix {
namespace {

using nlohmann::json;

// How many records of a list carry each non-empty one of their texts.
std::unordered_map<std::string_view, std::size_t> uses(const std::vector<const std::string*>& texts) {
  std::unordered_map<std::string_view, std::size_t> count;
  for (const std::string* text : texts) {
    if (!text->empty()) ++count[*text];
  }
  return count;
}

}  // namespace

RecordPairing::RecordPairing(const json& stored, const json& incoming, const char* key, bool pair_empty) {
  const std::size_t stored_size = stored.is_array() ? stored.size() : 0;
  const std::size_t incoming_size = incoming.is_array() ? incoming.size() : 0;
  incoming_of_.assign(stored_size, std::nullopt);
  stored_of_.assign(incoming_size, std::nullopt);
  // A list read as its own stored list (one a save carried over whole): the
  // k-th record of a text is the k-th on both sides, so each is its own twin.
  if (&stored == &incoming) {
    const std::vector<const std::string*> texts = pair_empty ? std::vector<const std::string*>() : texts_of(stored, key);
    for (std::size_t i = 0; i < stored_size; ++i) {
      if (pair_empty || !texts[i]->empty()) incoming_of_[i] = stored_of_[i] = i;
    }
    return;
  }

  // The stored indices of each text, in order, and how far each is taken.
  struct Waiting {
    std::vector<std::size_t> indices;
    std::size_t taken = 0;
  };
  const std::vector<const std::string*> stored_texts = texts_of(stored, key);
  const std::vector<const std::string*> incoming_texts = texts_of(incoming, key);
  std::unordered_map<std::string_view, Waiting> waiting;
  for (std::size_t i = 0; i < stored_size; ++i) {
    const std::string& text = *stored_texts[i];
    if (pair_empty || !text.empty()) waiting[text].indices.push_back(i);
  }
  for (std::size_t j = 0; j < incoming_size; ++j) {
    const std::string& text = *incoming_texts[j];
    if (!pair_empty && text.empty()) continue;
    auto found = waiting.find(text);
    if (found == waiting.end() || found->second.taken == found->second.indices.size()) continue;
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
  // A list that is its own stored list adds nothing.
  if (!incoming.is_array() || &stored == &incoming) return std::nullopt;
  const RecordPairing by_id(stored, incoming, "id", true);
  const std::vector<const std::string*> id_texts = texts_of(incoming, "id");
  const std::vector<const std::string*> uuid_texts = texts_of(incoming, "uuid");
  const auto ids = uses(id_texts);
  const auto uuids = uses(uuid_texts);
  for (std::size_t j = 0; j < incoming.size(); ++j) {
    if (by_id.stored_of(j)) continue;
    const std::string& id = *id_texts[j];
    const std::string& uuid = *uuid_texts[j];
    const bool id_taken = !id.empty() && ids.at(id) > 1;
    const bool uuid_taken = !uuid.empty() && uuids.at(uuid) > 1;
    if (id_taken || uuid_taken) return refusal(id.empty() ? uuid : id);
  }
  return std::nullopt;
}

}  // namespace ondrix
