/*
 * Compares an incoming snapshot with the stored one and returns a refusal sentence, or nothing
 * when the save may proceed. Withholdings are checked first, then archived exports, then the
 * documents, and the first step that refuses ends the check. Withholdings are matched by id and
 * rank along one of two routes: pairing both whole lists, or, when held indexes are given, pairing
 * again only the ids that need it. Both routes have to reach the same verdict, so a rule changed
 * in one must change in the other.
 */
#include "lib/store/fiscal_guard.h"

#include "lib/json/every_core.h"
#include "lib/json/json_equal.h"
#include "lib/json/record_pairing.h"
#include "lib/store/withholding_ids.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kWithholdingRemoved = "Une retenue validée ne peut pas être supprimée";
constexpr const char* kWithholdingChanged = "Retenue validée immuable ; préparez une correction distincte";
constexpr const char* kArchiveChanged = "Archive XML TEJ immuable";
constexpr const char* kSnapshotMismatch = "Instantané fiscal incohérent";
constexpr const char* kInvalidPrecision = "Précision monétaire invalide";
constexpr const char* kInvalidAmount = "Montant fiscal invalide";
constexpr const char* kTotalMismatch = "Total fiscal incohérent";
constexpr const char* kTotalPrecision = "Total incompatible avec la précision de la devise";

std::string duplicate_withholding(const std::string& id) { return "Identifiant de retenue en double : « " + id + " »"; }

// The members that a validated withholding must bring back equal; a change to any other member
// passes. Since `status` is among them, a ready record cannot be turned back into a draft. The
// declared size must follow the list, because a shorter list would leave null keys at the end.
constexpr std::array<const char*, 26> kWithholdingKeys = {
    "fiscalVersion",  "certificateNumber", "status",       "dateIso",          "currency",
    "period",         "sourceReference",   "operationCode", "operationLabel",  "invoiceYear",
    "baseAmount",     "grossAmount",       "htAmount",     "vatRate",          "vatBase",
    "incomeTaxRate",  "vatWithholdingRate", "incomeTaxWithheld", "vatWithheld", "totalWithheld",
    "netPaid",        "companySnapshot",   "beneficiarySnapshot", "taxReviewed", "publicPayer",
    "thresholdException"};

const json kEmptyList = json::array();

// Returns a reference into `record`, or to the shared empty list when the key is missing or holds
// something else, so the result must not outlive `record`.
const json& list_under(const json& record, const char* key) {
  if (!record.is_object()) return kEmptyList;
  auto found = record.find(key);
  return found != record.end() && found->is_array() ? *found : kEmptyList;
}

// The member, or nothing when the record is not an object or lacks the key.
const json* member(const json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

// A missing or non-string value reads as empty text, so records without a usable id all fall under
// the empty id.
std::string text_of(const json& record, const char* key) {
  const json* value = member(record, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_text(const json* value, const char* text) { return value && value->is_string() && *value == text; }

// Two absent members are equal, but an absent one differs from one present as null.
bool same_member(const json* a, const json* b) {
  if (!a || !b) return !a && !b;
  return json_equal(*a, *b);
}

// The unsigned test comes first because a value above the signed 64-bit range would turn negative
// when read as `int64_t`.
bool non_negative_integer(const json* value) {
  return value && value->is_number_integer() && (value->is_number_unsigned() || value->get<std::int64_t>() >= 0);
}

bool same_protected_keys(const json& kept, const json& sent) {
  for (const char* key : kWithholdingKeys) {
    if (!same_member(member(kept, key), member(sent, key))) return false;
  }
  return true;
}

// A stored withholding is compared with the incoming one of its `id` in the
// same rank among those of that id, so that a file that already holds two of
// one id saves again as it is.
Problem check_validated_withholdings(const json& stored_list, const json& incoming_list, const RecordPairing& by_id) {
  for (std::size_t i = 0; i < stored_list.size(); ++i) {
    const json& kept = stored_list[i];
    // Only ready withholdings are protected; one with another status may change or disappear.
    if (!is_text(member(kept, "status"), "ready")) continue;
    const std::optional<std::size_t> twin = by_id.incoming_of(i);
    if (incoming_list.empty() || !twin) return kWithholdingRemoved;
    if (!same_protected_keys(kept, incoming_list[*twin])) return kWithholdingChanged;
  }
  return std::nullopt;
}

// A withholding added under an `id` that another one uses would take the
// stored one's rank, and its checks, from it.
Problem check_added_withholdings(const json& incoming_list, const RecordPairing& by_id) {
  std::unordered_map<std::string, std::size_t> uses;
  // Counted over the whole list beforehand, so an added record is refused whether its namesake
  // stands before or after it.
  for (const json& record : incoming_list) ++uses[text_of(record, "id")];
  for (std::size_t j = 0; j < incoming_list.size(); ++j) {
    if (by_id.stored_of(j)) continue;
    const std::string id = text_of(incoming_list[j], "id");
    // Records with an empty id are exempt. With A stored once and sent twice, the second A has no
    // stored twin and A counts two uses, so it is refused; with A already stored twice, both have
    // twins and pass.
    if (!id.empty() && uses[id] > 1) return duplicate_withholding(id);
  }
  return std::nullopt;
}

// The same verdict from the stored list's ids: a record of an id that the
// save neither sent nor took away, and that no other stored record has, is
// carried over and paired with itself, so only the records of the other ids
// are paired, group by group in the ranks of their id. The first refusal is
// still the first stored validated one, then the first added one.
Problem check_withholdings_by_id(const json& stored_list, const json& incoming_list, const KeptRecords::List& carried,
                                 const WithholdingIds& ids) {
  // `to[i]` is the incoming position of stored record i when it was carried over, and empty when
  // it must be paired again.
  const std::vector<std::optional<std::size_t>> to = carried.carried_to(stored_list.size(), incoming_list.size());
  // Per id paired again, the incoming positions of its records.
  std::unordered_map<std::string, std::vector<std::size_t>> paired_again;
  for (std::size_t i = 0; i < to.size(); ++i) {
    // The id gets a group even if nothing incoming has it; otherwise a removed withholding would
    // never be looked at.
    if (!to[i]) paired_again.try_emplace(text_of(stored_list[i], "id"));
  }
  for (std::size_t j = 0; j < incoming_list.size(); ++j) {
    if (!carried.carried(j)) paired_again[text_of(incoming_list[j], "id")].push_back(j);
  }
  // Carried records of a shared id are paired again too, since their ranks depend on the order of
  // the others.
  for (const std::string& id : ids.repeated()) paired_again.try_emplace(id);

  std::optional<std::size_t> first_refused, first_added;
  Problem refusal;
  for (auto& [id, incoming_at] : paired_again) {
    const std::vector<std::size_t>& stored_at = ids.positions(id);
    for (std::size_t i : stored_at) {
      // Carried records rejoin their group here, as leaving them out would shift the ranks. With
      // stored positions 0 and 3, a new record at 5 and a carried one at 2, the sorted list is 2,
      // 5, so 0 pairs with 2 and 3 with 5.
      if (to[i]) incoming_at.push_back(*to[i]);
    }
    std::sort(incoming_at.begin(), incoming_at.end());
    for (std::size_t rank = 0; rank < stored_at.size(); ++rank) {
      const std::size_t i = stored_at[rank];
      // The map yields ids in no set order, so the lowest refused position is kept across groups.
      // Stopping here relies on the positions of an id being in ascending order.
      if (first_refused && *first_refused < i) break;
      if (!is_text(member(stored_list[i], "status"), "ready")) continue;
      if (rank >= incoming_at.size()) refusal = kWithholdingRemoved;
      else if (!same_protected_keys(stored_list[i], incoming_list[incoming_at[rank]])) refusal = kWithholdingChanged;
      else continue;
      first_refused = i;
      break;
    }
    // The first incoming record beyond the stored count is the added one: one stored and incoming
    // positions 2 and 5 give 5. A lone record of a new id is no duplicate and passes.
    if (!id.empty() && incoming_at.size() > 1 && incoming_at.size() > stored_at.size()) {
      const std::size_t j = incoming_at[stored_at.size()];
      if (!first_added || j < *first_added) first_added = j;
    }
  }
  if (first_refused) return refusal;
  if (first_added) return duplicate_withholding(text_of(incoming_list[*first_added], "id"));
  return std::nullopt;
}

// `passed` matters only on the route with `held`; without it both lists are paired in full.
Problem check_withholdings(const StoredSnapshot& stored, const json& incoming, const KeptRecords::List& passed,
                           HeldIndexes* held) {
  const json& stored_list = stored.list("withholdings");
  const json& incoming_list = list_under(incoming, "withholdings");
  // A list read as its own stored list: each record is its own twin.
  if (stored.carries_whole("withholdings", incoming_list)) return std::nullopt;
  if (held) {
    const WithholdingIds& ids = held->of<WithholdingIds>("withholdings", "withholding ids", stored_list);
    return check_withholdings_by_id(stored_list, incoming_list, passed, ids);
  }
  const RecordPairing by_id(stored_list, incoming_list, "id", true);
  if (Problem refused = check_validated_withholdings(stored_list, incoming_list, by_id)) return refused;
  return check_added_withholdings(incoming_list, by_id);
}

// Each stored export needs an equal one anywhere in the incoming list, so reordering and adding
// exports are allowed while editing or dropping one is refused.
Problem check_archives(const StoredSnapshot& stored, const json& incoming) {
  const json* stored_fiscal = stored.find("fiscal");
  const json* incoming_fiscal = member(incoming, "fiscal");
  const json& kept = stored_fiscal ? list_under(*stored_fiscal, "tejExports") : kEmptyList;
  const json& sent = incoming_fiscal ? list_under(*incoming_fiscal, "tejExports") : kEmptyList;
  for (const json& archive : kept) {
    bool found = false;
    for (const json& candidate : sent) {
      if (json_equal(archive, candidate)) {
        found = true;
        break;
      }
    }
    if (!found) return kArchiveChanged;
  }
  return std::nullopt;
}

bool finite_number(const json* value) { return value && value->is_number() && std::isfinite(value->get<double>()); }

// Judges only documents that are not drafts and carry a snapshot of integer version 2; the others
// pass unread. The order of the tests matters, since later steps read `decimals` and `total` as
// numbers that earlier ones have checked.
Problem check_document(const json& document) {
  if (is_text(member(document, "status"), "draft")) return std::nullopt;
  const json* snapshot = member(document, "fiscalSnapshot");
  if (!snapshot) return std::nullopt;
  const json* version = member(*snapshot, "version");
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 2) return std::nullopt;

  const json* format = member(*snapshot, "currency");
  const json* code = format ? member(*format, "currency") : nullptr;
  if (!same_member(code, member(document, "currency"))) return kSnapshotMismatch;
  const json* totals = member(document, "totals");
  if (!same_member(member(*snapshot, "totals"), totals)) return kSnapshotMismatch;

  const json* decimals = format ? member(*format, "decimals") : nullptr;
  // Accepts 0 to 3 decimals, which also keeps the scaling below small.
  if (!non_negative_integer(decimals) || decimals->get<std::uint64_t>() >= 4) return kInvalidPrecision;

  const json* total = member(document, "total");
  // A delivery may lack a numeric total, but one that has it goes through the same amount checks.
  if (is_text(member(document, "type"), "delivery") && !(total && total->is_number())) return std::nullopt;
  if (!finite_number(total) || total->get<double>() < 0) return kInvalidAmount;
  const double amount = total->get<double>();
  const json* inner = totals ? member(*totals, "total") : nullptr;
  if (!(inner && inner->is_number()) || inner->get<double>() != amount) return kTotalMismatch;

  const double scaled = amount * std::pow(10.0, static_cast<double>(decimals->get<std::uint64_t>()));
  // The tolerance absorbs binary rounding: 0.29 at 2 decimals scales to just under 29 and passes.
  // An amount of 12.345 passes at 3 decimals, but at 2 it scales to 1234.5, half a unit from a
  // whole number, and is refused.
  if (std::fabs(scaled - std::round(scaled)) > 0.000001) return kTotalPrecision;
  return std::nullopt;
}

// Judging a document only reads, so all are judged on every core and the
// first refused in order answers.
Problem check_documents(const json& snapshot, const KeptRecords::List& passed) {
  const json& documents = list_under(snapshot, "docs");
  // The predicate runs concurrently, so it must stay free of writes to shared state. It yields
  // only a yes or no, and the refused document is judged once more below to obtain its sentence.
  const std::optional<std::size_t> refused = first_on_every_core(documents.size(), [&](std::size_t i) {
    return !passed.carried(i) && check_document(documents[i]).has_value();
  });
  return refused ? check_document(documents[*refused]) : std::nullopt;
}

}  // namespace

Problem check_fiscal_documents(const json& snapshot) { return check_documents(snapshot, KeptRecords().of("docs")); }

Problem fiscal_save_guard(const StoredSnapshot& stored, const json& incoming, const KeptRecords& passed,
                          HeldIndexes* held) {
  // Runs even without a stored copy, because two incoming withholdings may share an id; the
  // archive check has nothing to compare then and is skipped.
  if (Problem refused = check_withholdings(stored, incoming, passed.of("withholdings"), held)) return refused;
  if (stored) {
    if (Problem refused = check_archives(stored, incoming)) return refused;
  }
  return check_documents(incoming, passed.of("docs"));
}

}  // namespace ondrix
