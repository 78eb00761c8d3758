#include "economics/document_identity.h"

#include "lib/json/member_texts.h"
#include "lib/json/record_reading.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ondrix {
namespace {

using nlohmann::json;

using IdAndUuid = std::pair<std::string_view, std::string_view>;

struct IdAndUuidHash {
  std::size_t operator()(const IdAndUuid& key) const {
    const std::hash<std::string_view> hash;
    return hash(key.first) * 31 + hash(key.second);
  }
};

std::string rekeyed(std::string_view id) { return "Le document validé « " + std::string(id) + " » ne peut pas changer d’identité"; }

}  // namespace

Problem check_validated_document_identities(const json& stored_documents, const json& incoming_documents) {
  // A list that is its own stored list keeps every identity it holds.
  if (!stored_documents.is_array() || !incoming_documents.is_array() || &stored_documents == &incoming_documents) {
    return std::nullopt;
  }
  // Without this rule a record carrying a draft's uuid and a validated
  // invoice's number was compared with the draft only: the invoice could be
  // rewritten, turned into a draft, and deleted by the next save.
  std::unordered_set<IdAndUuid, IdAndUuidHash> held;
  std::unordered_set<std::string_view> validated_ids;
  std::unordered_map<std::string_view, std::string_view> validated_id_by_uuid;
  held.reserve(stored_documents.size());
  const std::vector<const std::string*> stored_ids = texts_of(stored_documents, "id");
  const std::vector<const std::string*> stored_uuids = texts_of(stored_documents, "uuid");
  const std::vector<const std::string*> stored_statuses = texts_of(stored_documents, "status");
  for (std::size_t i = 0; i < stored_ids.size(); ++i) {
    const std::string& id = *stored_ids[i];
    const std::string& uuid = *stored_uuids[i];
    if (uuid.empty()) continue;
    held.emplace(id, uuid);
    if (*stored_statuses[i] == "draft") continue;
    validated_ids.insert(id);
    validated_id_by_uuid.try_emplace(uuid, id);
  }
  const std::vector<const std::string*> incoming_ids = texts_of(incoming_documents, "id");
  const std::vector<const std::string*> incoming_uuids = texts_of(incoming_documents, "uuid");
  for (std::size_t j = 0; j < incoming_ids.size(); ++j) {
    const std::string& id = *incoming_ids[j];
    const std::string& uuid = *incoming_uuids[j];
    if (uuid.empty() || held.contains({id, uuid})) continue;
    if (validated_ids.contains(id)) return rekeyed(id);
    if (auto owner = validated_id_by_uuid.find(uuid); owner != validated_id_by_uuid.end()) {
      return rekeyed(owner->second);
    }
  }
  return std::nullopt;
}

}  // namespace ondrix
