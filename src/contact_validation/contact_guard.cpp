#include "contact_validation/contact_guard.h"

#include "contact_validation/contact_fields.h"
#include "contact_validation/record_identity.h"
#include "contact_validation/record_index.h"
#include "lib/json/every_core.h"
#include "lib/json/json_equal.h"

#include <mutex>
#include <vector>

namespace ondrix {
namespace {

using nlohmann::json;

const json& empty_list() {
  static const json list = json::array();
  return list;
}

// A list that is absent or not a list counts as empty.
const json& list_of(const json* snapshot, const char* key) {
  if (snapshot == nullptr || !snapshot->is_object()) return empty_list();
  auto found = snapshot->find(key);
  return found != snapshot->end() && found->is_array() ? *found : empty_list();
}

const json* member_of(const json* snapshot, const char* key) {
  if (snapshot == nullptr || !snapshot->is_object()) return nullptr;
  auto found = snapshot->find(key);
  return found == snapshot->end() ? nullptr : &*found;
}

std::string language_of(const json& incoming) {
  const json* lang = member_of(&incoming, "lang");
  return lang && lang->is_string() ? lang->get<std::string>() : std::string();
}

bool is_draft(const json& document) {
  const json* status = member_of(&document, "status");
  return status && status->is_string() && status->get_ref<const std::string&>() == "draft";
}

Problem check_company(const StoredSnapshot& stored, const json& incoming, const std::string& language) {
  const json* company = member_of(&incoming, "company");
  if (company == nullptr) return std::nullopt;
  return check_contact_fields(*company, stored.find("company"), language);
}

// A list's rule: the refusal of one incoming record against its stored
// counterpart, or none.
using ListRule = Problem (*)(const json& record, const json* counterpart, const std::string& language);

Problem contact_refusal(const json& contact, const json* counterpart, const std::string& language) {
  return check_contact_fields(contact, counterpart, language);
}

// An issued document's contact data are a frozen copy, never validated again.
Problem document_refusal(const json& document, const json* counterpart, const std::string& language) {
  if (counterpart && !is_draft(*counterpart)) return std::nullopt;
  return check_contact_fields(document, counterpart, language);
}

// A stored list indexed for its counterparts, with the records of its own
// that its rule refuses against their first matches in it: what a save that
// carries the list over whole needs to judge it, which the held copy keeps.
// Whether a rule refuses does not depend on the language, only its text.
class JudgedList {
 public:
  explicit JudgedList(const json& stored_list) : index(stored_list) {}

  // The stored positions the rule refuses, in order, found once.
  const std::vector<std::size_t>& refused(const json& stored_list, ListRule rule) const {
    std::call_once(judged_, [&] {
      std::vector<char> refuses(stored_list.size());
      each_on_every_core(stored_list.size(), [&](std::size_t i) {
        refuses[i] = rule(stored_list[i], index.counterpart(stored_list[i], stored_list), {}).has_value();
      });
      for (std::size_t i = 0; i < refuses.size(); ++i) {
        if (refuses[i]) refused_.push_back(i);
      }
    });
    return refused_;
  }

  const CounterpartIndex index;

 private:
  mutable std::once_flag judged_;
  mutable std::vector<std::size_t> refused_;
};

// Judging a record only reads, so all are judged on every core and the first
// refused in incoming order answers.
Problem judge_each(const json& stored_list, const json& records, const CounterpartIndex& index, ListRule rule,
                   const std::string& language) {
  auto refusal = [&](const json& record) { return rule(record, index.counterpart(record, stored_list), language); };
  const std::optional<std::size_t> refused =
      first_on_every_core(records.size(), [&](std::size_t i) { return refusal(records[i]).has_value(); });
  return refused ? refusal(records[*refused]) : std::nullopt;
}

// Every incoming record of the list against its counterpart, the first
// stored record in order that is the same record.
Problem check_list(const StoredSnapshot& stored, const json& incoming, const char* key, ListRule rule,
                   const std::string& language, HeldIndexes* held) {
  const json& stored_list = stored.list(key);
  const json& records = list_of(&incoming, key);
  if (!held) return judge_each(stored_list, records, CounterpartIndex(stored_list), rule, language);
  const JudgedList& judged = held->of<JudgedList>(key, std::string("contact counterparts of ") + key, stored_list);
  // A list carried over whole is read as its own stored list: each of its
  // records is judged as it was when the index was made.
  if (stored.carries_whole(key, records)) {
    const std::vector<std::size_t>& refused = judged.refused(stored_list, rule);
    if (refused.empty()) return std::nullopt;
    const json& first = stored_list[refused.front()];
    return rule(first, judged.index.counterpart(first, stored_list), language);
  }
  return judge_each(stored_list, records, judged.index, rule, language);
}

}  // namespace

const json* usable_identity(const json& record, const char* key) {
  const json* value = member_of(&record, key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (value->is_string() && value->get_ref<const std::string&>().empty()) return nullptr;
  return value;
}

const std::string* record_name(const json& record) {
  const json* name = member_of(&record, "name");
  return name && name->is_string() ? &name->get_ref<const std::string&>() : nullptr;
}

bool same_record(const json& stored, const json& incoming) {
  for (const char* key : {"uuid", "id"}) {
    const json* a = usable_identity(stored, key);
    const json* b = usable_identity(incoming, key);
    if (a && b) return json_equal(*a, *b);
  }
  const std::string* stored_name = record_name(stored);
  const std::string* incoming_name = record_name(incoming);
  return stored_name && !stored_name->empty() && incoming_name && *stored_name == *incoming_name;
}

Problem contact_save_guard(const StoredSnapshot& stored, const json& incoming, HeldIndexes* held) {
  const std::string language = language_of(incoming);
  if (Problem refused = check_company(stored, incoming, language)) return refused;
  if (Problem refused = check_list(stored, incoming, "clients", contact_refusal, language, held)) return refused;
  return check_list(stored, incoming, "docs", document_refusal, language, held);
}

}  // namespace ondrix
