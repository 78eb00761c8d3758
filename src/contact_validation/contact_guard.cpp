#include "contact_validation/contact_guard.h"

#include "contact_validation/contact_fields.h"
#include "contact_validation/record_identity.h"
#include "contact_validation/record_index.h"
#include "lib/json/every_core.h"
#include "lib/json/json_equal.h"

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

Problem check_contacts(const StoredSnapshot& stored, const json& incoming, const std::string& language) {
  const CounterpartIndex index(stored.list("clients"));
  for (const json& contact : list_of(&incoming, "clients")) {
    if (Problem refused = check_contact_fields(contact, index.counterpart(contact), language)) return refused;
  }
  return std::nullopt;
}

// An issued document's contact data are a frozen copy, never validated again.
// Judging a document only reads, so all are judged on every core and the
// first refused in order answers.
Problem check_documents(const StoredSnapshot& stored, const json& incoming, const std::string& language) {
  const CounterpartIndex index(stored.list("docs"));
  const json& documents = list_of(&incoming, "docs");
  auto refusal = [&](const json& document) -> Problem {
    const json* counterpart = index.counterpart(document);
    if (counterpart && !is_draft(*counterpart)) return std::nullopt;
    return check_contact_fields(document, counterpart, language);
  };
  const std::optional<std::size_t> refused =
      first_on_every_core(documents.size(), [&](std::size_t i) { return refusal(documents[i]).has_value(); });
  return refused ? refusal(documents[*refused]) : std::nullopt;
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

Problem contact_save_guard(const StoredSnapshot& stored, const json& incoming) {
  const std::string language = language_of(incoming);
  if (Problem refused = check_company(stored, incoming, language)) return refused;
  if (Problem refused = check_contacts(stored, incoming, language)) return refused;
  return check_documents(stored, incoming, language);
}

}  // namespace ondrix
