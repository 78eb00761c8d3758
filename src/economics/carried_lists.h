#pragma once

#include "economics/record_index.h"
#include "economics/record_positions.h"
#include "lib/json/stored_snapshot.h"
#include "lib/store/held_indexes.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace ondrix {

// What one of the economics rules answers of a stored list that a save of
// changes carries over whole. Such a list is read as its own stored list, so
// the answer is the list's alone: it is found at the first save that asks,
// and kept with the held copy for as long as the list is written back as
// held. Any other list, or a save without held indexes, is asked afresh.
template <typename Answer>
class HeldAnswer {
 public:
  explicit HeldAnswer(const std::function<Answer()>& ask) : answer_(ask()) {}
  const Answer& answer() const { return answer_; }

 private:
  const Answer answer_;
};

// Whether the incoming list of that key is the stored list itself.
inline bool carried_whole(const StoredSnapshot& stored, const nlohmann::json& incoming, const char* key) {
  if (!incoming.is_object()) return false;
  auto list = incoming.find(key);
  return list != incoming.end() && stored.carries_whole(key, *list);
}

// The answer `ask` gives of the list of that key when the save carries it
// over whole and holds indexes, held under `rule`; none otherwise.
template <typename Answer>
std::optional<Answer> held_list_answer(HeldIndexes* held, const StoredSnapshot& stored, const nlohmann::json& incoming,
                                       const char* key, const char* rule, const std::function<Answer()>& ask) {
  if (!held || !carried_whole(stored, incoming, key)) return std::nullopt;
  return held->of<HeldAnswer<Answer>>(key, std::string("economics: ") + rule + " of " + key, ask).answer();
}

// The same answer, asked afresh when none is held.
template <typename Answer>
Answer list_answer(HeldIndexes* held, const StoredSnapshot& stored, const nlohmann::json& incoming, const char* key,
                   const char* rule, const std::function<Answer()>& ask) {
  if (std::optional<Answer> kept = held_list_answer(held, stored, incoming, key, rule, ask)) return *kept;
  return ask();
}

// The records of the incoming list of that key by the text of `key`: read
// from positions held with the stored copy when the save carries the list
// over whole, indexed afresh otherwise.
inline RecordIndex list_index(HeldIndexes* held, const StoredSnapshot& stored, const nlohmann::json& incoming,
                              const char* list, const char* key) {
  const nlohmann::json& records = incoming.at(list);
  if (!held || !carried_whole(stored, incoming, list)) return RecordIndex(records, key);
  return RecordIndex(records, held->of<RecordPositions>(list, std::string("economics: ") + list + " by " + key, records, key));
}

}  // namespace ondrix
