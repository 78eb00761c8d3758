#include "economics/economics_save_guard.h"

#include "cost_access/cost_keys.h"
#include "economics/carried_lists.h"
#include "economics/cost_journal.h"
#include "economics/cost_value.h"
#include "economics/document_identity.h"
#include "economics/product_cost_state.h"
#include "economics/record_index.h"
#include "economics/sale_cost.h"
#include "lib/base/page_text.h"
#include "lib/json/every_core.h"
#include "lib/json/json_equal.h"
#include "lib/json/record_pairing.h"
#include "lib/json/record_reading.h"

#include <array>
#include <unordered_map>
#include <string_view>
#include <unordered_set>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kInvalidCollection = "Collection locale invalide";
constexpr const char* kPaymentRemoved = "Un paiement existant ne peut pas être supprimé";
constexpr const char* kPaymentChanged = "Paiement historique immuable";
constexpr const char* kInvalidPayment = "Paiement invalide ou dupliqué";
constexpr const char* kInvalidCost = "Coût invalide";
constexpr const char* kInvalidVatProfile = "Profil de TVA invalide";
constexpr const char* kMovementRemoved = "Un mouvement historique ne peut être supprimé";
constexpr const char* kMovementChanged = "Un mouvement historique est immuable ; ajoutez une correction motivée";
constexpr const char* kCostsProtected = "Coûts protégés";
constexpr const char* kCorrectionWithoutTarget = "Correction de coût sans entrée ou motif";
constexpr const char* kCostCurrency = "Devise du coût différente de la devise du stock";
constexpr const char* kDocumentRemoved = "Un document validé ne peut pas être supprimé par une écriture ordinaire";
constexpr const char* kDocumentChanged = "Document validé immuable ; utilisez un avoir";
constexpr const char* kSaleIdentityChanged = "Identité commerciale historique immuable";
constexpr const char* kBackToDraft = "Un document validé ne redevient pas brouillon";

std::string duplicate_document(const std::string& id) { return "Identifiant de document en double : « " + id + " »"; }
std::string duplicate_movement(const std::string& id) { return "Identifiant de mouvement en double : « " + id + " »"; }

constexpr std::array<const char*, 12> kPaymentKeys = {"amount",    "withheldAmount", "withholdingReference", "dateIso",
                                                      "documentId", "documentUuid",  "saleId",               "clientId",
                                                      "client",    "currency",       "method",               "reference"};

constexpr std::array<const char*, 29> kValidatedDocumentKeys = {
    "lines",          "totals",          "total",       "currency",         "type",
    "client",         "clientSnapshot",  "companySnapshot", "taxSettings",  "fiscalSnapshot",
    "dateIso",        "appearance",      "recipientPhone", "driverName",    "vehicleRegistration",
    "language",       "reference",       "footerNote",  "paymentTerms",     "pricesOnBl",
    "paymentId",      "paymentAmount",   "paymentWithheld", "withholdingReference", "paymentMethod",
    "paymentReference", "linkedDocumentId", "sourceDocumentId", "clientId"};

// The page never changes them once a credit note is validated, and a changed
// `creditOf` would move the credit from one invoice's balance to another's.
constexpr std::array<const char*, 2> kCreditNoteKeys = {"creditOf", "creditMode"};

constexpr std::array<const char*, 8> kMovementMetadataKeys = {"_sync",      "uuid",       "company_id", "device_id",
                                                              "created_at", "updated_at", "sync_status", "deleted_at"};

const json kNoSnapshot = json::object();
const std::string kTnd = "TND";

bool same_member(const json& a, const json& b, const char* key) {
  const json* x = member(a, key);
  const json* y = member(b, key);
  if (!x || !y) return !x && !y;
  return json_equal(*x, *y);
}

template <std::size_t N>
bool same_members(const json& a, const json& b, const std::array<const char*, N>& keys) {
  for (const char* key : keys) {
    if (!same_member(a, b, key)) return false;
  }
  return true;
}

bool is_metadata(const std::string& key) {
  for (const char* name : kMovementMetadataKeys) {
    if (key == name) return true;
  }
  return false;
}

// Both movements, compared without their record metadata.
bool same_movement(const json& stored, const json& incoming) {
  std::size_t compared = 0;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (is_metadata(it.key())) continue;
    ++compared;
    auto other = incoming.find(it.key());
    if (other == incoming.end() || !json_equal(*it, *other)) return false;
  }
  std::size_t sent = 0;
  for (auto it = incoming.begin(); it != incoming.end(); ++it) sent += !is_metadata(it.key());
  return sent == compared;
}

bool all_objects(const json& snapshot, const char* key) {
  const json* list = member(snapshot, key);
  if (!list || !list->is_array()) return false;
  for (const json& element : *list) {
    if (!element.is_object()) return false;
  }
  return true;
}

const std::string& text_or(const std::string& text, const std::string& fallback) {
  return text.empty() ? fallback : text;
}

// The position in the list of one of its elements.
std::size_t position_in(const json& list, const json* element) {
  return static_cast<std::size_t>(element - list.get_ref<const json::array_t&>().data());
}

const std::string& company_currency(const json& snapshot) {
  const json* company = member(snapshot, "company");
  return text_or(company ? text_of(*company, "currency") : text_of(kNoSnapshot, "currency"), kTnd);
}

// 2. Stored payments come back with the same protected keys. Judging one
// only reads, so all are judged on every core and the first refused in
// stored order answers. Over a list carried over whole each payment's twin
// is itself or the first of its id, whatever is known kept: the answer is
// the list's alone.
Problem check_payment_history(const StoredSnapshot& stored, const json& incoming, const KeptRecords::List& carried) {
  const json& payments = collection(incoming, "payments");
  const RecordIndex sent(payments, "id");
  const json& kept = stored.list("payments");
  auto refusal = [&](std::size_t i) -> Problem {
    const json* twin = sent.first(text_of(kept[i], "id"));
    if (!twin) return kPaymentRemoved;
    if (carried.kept(i, position_in(payments, twin))) return std::nullopt;
    if (!same_members(kept[i], *twin, kPaymentKeys)) return kPaymentChanged;
    return std::nullopt;
  };
  const std::optional<std::size_t> refused =
      first_on_every_core(kept.size(), [&](std::size_t i) { return refusal(i).has_value(); });
  return refused ? refusal(*refused) : std::nullopt;
}

// 3. Every payment has its own id and a positive amount.
Problem check_payments(const json& snapshot) {
  const json& payments = collection(snapshot, "payments");
  std::unordered_set<std::string_view> seen;
  seen.reserve(payments.size());
  for (const json& payment : payments) {
    const std::string& id = text_of(payment, "id");
    const std::optional<double> amount = number_of(payment, "amount");
    if (id.empty() || !seen.insert(id).second || !amount || !(*amount > 0)) return kInvalidPayment;
  }
  return std::nullopt;
}

json product_economics(const json* purchase_price, const std::string& currency) {
  return {{"purchasePrice", purchase_price ? *purchase_price : json(nullptr)},
          {"manualCost", nullptr},
          {"basis", "net"},
          {"status", "actual"},
          {"currency", currency}};
}

// 5.3 and 5.4: the product's costs and VAT profile.
Problem check_product_costs(const json& product) {
  const json* economics = member(product, "economics");
  if (!economics || !economics->is_object()) return std::nullopt;
  if (!valid_amount(member(*economics, "purchasePrice")) || !valid_amount(member(*economics, "manualCost"))) {
    return kInvalidCost;
  }
  if (const json* fees = member(*economics, "fees"); fees && fees->is_object()) {
    for (const json& fee : *fees) {
      if (!valid_amount(&fee)) return kInvalidCost;
    }
  }
  for (const char* key : {"vatRate", "vatRecovery"}) {
    const json* rate = member(*economics, key);
    if (rate && rate->is_number() && !(rate->get<double>() >= 0 && rate->get<double>() <= 100)) return kInvalidVatProfile;
  }
  return std::nullopt;
}

// What the product rules answer of a product list they would leave as it is:
// with costs shown, and every product holding its economics, nothing is
// rewritten and the first product whose costs are refused answers.
struct ProductsAsLeft {
  bool left = false;
  Problem refused;
};

ProductsAsLeft products_as_left(const json& products) {
  for (const json& product : products) {
    const json* economics = member(product, "economics");
    if (!economics || !economics->is_object()) return {};
  }
  for (const json& product : products) {
    if (Problem refused = check_product_costs(product)) return {true, refused};
  }
  return {true, std::nullopt};
}

// 5. Products: default economics, no cost on a product created while costs
// are hidden, and valid costs.
Problem guard_products(const StoredSnapshot& stored, json& incoming, bool costs_visible, HeldIndexes* held) {
  if (costs_visible) {
    const std::optional<ProductsAsLeft> carried = held_list_answer<ProductsAsLeft>(
        held, stored, incoming, "products", "costs", [&] { return products_as_left(incoming["products"]); });
    if (carried && carried->left) return carried->refused;
  }
  std::unordered_set<std::string> stored_uuids;
  for (const json& product : stored.list("products")) stored_uuids.insert(text_of(product, "uuid"));
  const std::string& currency = company_currency(incoming);
  for (json& product : incoming["products"]) {
    const json* economics = member(product, "economics");
    if (!economics || !economics->is_object()) product["economics"] = product_economics(member(product, "purchasePrice"), currency);
    if (!costs_visible && !stored_uuids.contains(text_of(product, "uuid"))) {
      product["economics"] = product_economics(nullptr, currency);
      product["purchasePrice"] = nullptr;
    }
    if (Problem refused = check_product_costs(product)) return refused;
  }
  return std::nullopt;
}

// The currency a product's stock is valued in.
const std::string& stock_currency(const json& product) {
  const json* cost_currency = member(product, "costCurrency");
  if (cost_currency && cost_currency->is_string()) return cost_currency->get_ref<const std::string&>();
  const json* economics = member(product, "economics");
  return text_or(economics ? text_of(*economics, "currency") : text_of(kNoSnapshot, "currency"), kTnd);
}

class JournalGuard {
 public:
  JournalGuard(const StoredSnapshot& stored, json& incoming, bool costs_visible, const KeptRecords::List& carried,
               HeldIndexes* held)
      : stored_(stored),
        stored_movements_(stored.list("stockMovements")),
        incoming_(incoming),
        costs_visible_(costs_visible),
        carried_(carried),
        held_(held) {}

  // 6. Stored movements come back unchanged; new ones get the host's costs.
  Problem run() {
    json& movements = incoming_["stockMovements"];
    // A journal carried over whole pairs every movement with itself: none
    // is removed, changed or added, so nothing is costed.
    if (stored_.carries_whole("stockMovements", movements)) return std::nullopt;
    if (Problem refused = check_added_identities(stored_movements_, movements, duplicate_movement)) return refused;
    const RecordPairing pairing(stored_movements_, movements, "id", true);
    for (std::size_t i = 0; i < stored_movements_.size(); ++i) {
      if (!pairing.incoming_of(i)) return kMovementRemoved;
    }
    // Comparing the stored movements only reads, so it is done on every core
    // first; the new movements are then costed in order, as far as a loop
    // comparing and costing in order would have gone.
    const std::optional<std::size_t> changed = first_on_every_core(movements.size(), [&](std::size_t j) {
      const std::optional<std::size_t> twin = pairing.stored_of(j);
      return twin && !carried_.kept(*twin, j) && !same_movement(stored_movements_[*twin], movements[j]);
    });
    for (std::size_t j = 0; j < movements.size(); ++j) {
      if (j == changed) return kMovementChanged;
      if (pairing.stored_of(j)) continue;
      if (!costing_) costing_.emplace(stored_, incoming_, held_);
      if (Problem refused = add_movement(movements[j])) return refused;
    }
    return std::nullopt;
  }

 private:
  Problem check_correction(const json& movement) const {
    if (!costs_visible_) return kCostsProtected;
    if (is_blank_text(text_of(movement, "reason"))) return kCorrectionWithoutTarget;
    for (std::size_t index : costing_->journal.with_id(text_of(movement, "corrects"))) {
      const std::string& kind = text_of(costing_->journal[index], "kind");
      if (kind == "entry" || kind == "initial") return std::nullopt;
    }
    return kCorrectionWithoutTarget;
  }

  const std::string& movement_currency(const json& movement) const {
    if (const json* document = costing_->documents.first(text_of(movement, "documentId"))) {
      return text_or(text_of(*document, "currency"), kTnd);
    }
    return company_currency(incoming_);
  }

  json line_cost(const json& movement, const std::string& kind, const json& line, const std::string& currency) {
    const std::string& product_id = text_of(line, "productId");
    if (kind == "sale" || kind == "exit") return costing_->costs.cost(costing_->products.first(product_id), currency);
    if (kind == "reversal" || kind == "credit-return") {
      const std::string& sale_id = text_of(movement, "saleId");
      if (!sale_id.empty()) return sale_issue_cost(sale_id, product_id, costing_->journal).value_or(unknown_cost());
      if (const json* reversed = costing_->journal.first_with_id(text_of(movement, "reverses"))) {
        for (const json& reversed_line : collection(*reversed, "lines")) {
          if (text_of(reversed_line, "productId") != product_id) continue;
          const json* cost = member(reversed_line, "cost");
          return cost && !cost->is_null() ? *cost : unknown_cost();
        }
      }
      return unknown_cost();
    }
    const json* cost = member(line, "cost");
    return cost && !cost->is_null() ? *cost : unknown_cost();
  }

  Problem add_movement(json& movement) {
    const std::string kind = text_of(movement, "kind");
    if (kind == "cost-correction") {
      if (Problem refused = check_correction(movement)) return refused;
    }
    const std::string currency = movement_currency(movement);
    json lines = json::array();
    if (const json* sent = member(movement, "lines"); sent && sent->is_array()) lines = *sent;
    for (json& line : lines) {
      if (!line.is_object()) continue;
      json cost = line_cost(movement, kind, line, currency);
      if (!valid_cost_amount(&cost)) return kInvalidCost;
      const json* product = costing_->products.first(text_of(line, "productId"));
      const std::string& in = text_of(cost, "currency");
      if (cost_amount(&cost) && product && !in.empty() && in != stock_currency(*product)) return kCostCurrency;
      line["cost"] = std::move(cost);
    }
    movement["lines"] = std::move(lines);
    costing_->journal.append(movement);
    return std::nullopt;
  }

  const StoredSnapshot& stored_;
  const json& stored_movements_;
  json& incoming_;
  bool costs_visible_;
  const KeptRecords::List& carried_;
  HeldIndexes* held_;
  // What costing a new movement reads, built at the first one: a save that
  // adds no movement never indexes the journal, the products or the
  // documents for it.
  struct Costing {
    Costing(const StoredSnapshot& stored, const json& incoming, HeldIndexes* held)
        : journal(stored.list("stockMovements")), costs(journal),
          products(list_index(held, stored, incoming, "products", "uuid")),
          documents(list_index(held, stored, incoming, "docs", "id")) {}
    CostJournal journal;
    ProductCosts costs;
    RecordIndex products;
    RecordIndex documents;
  };
  std::optional<Costing> costing_;
};

bool is_draft(const json& document) { return text_of(document, "status") == "draft"; }

// 7. Validated documents keep their protected keys, their sale and the cost
// of sales that the save which validated them computed.
class DocumentGuard {
 public:
  DocumentGuard(const StoredSnapshot& stored, json& incoming, const KeptRecords::List& carried, HeldIndexes* held)
      : stored_(stored), stored_documents_(stored.list("docs")), incoming_(incoming), carried_(carried), held_(held) {}

  Problem run() {
    json& documents = incoming_["docs"];
    if (Problem refused = check_validated_document_identities(stored_documents_, documents)) return refused;
    if (Problem refused = check_added_identities(stored_documents_, documents, duplicate_document)) return refused;

    // Each stored validated document is compared with the incoming document
    // of its id and with the one carrying its uuid, whatever other record
    // either would find first.
    const RecordPairing by_id(stored_documents_, documents, "id", true);
    const RecordPairing by_uuid(stored_documents_, documents, "uuid", false);
    for (std::size_t i = 0; i < stored_documents_.size(); ++i) {
      const json& kept = stored_documents_[i];
      if (!is_draft(kept) && !by_id.incoming_of(i)) return kDocumentRemoved;
    }
    // The comparisons only read, so they are done on every core; the first
    // pair that fails is the one a loop in order would have met first.
    const std::vector<Twins> twins = validated_twins(by_id, by_uuid);
    const std::optional<std::size_t> changed = first_on_every_core(twins.size(), [&](std::size_t k) {
      return !carried_over(twins[k]) &&
             refusal_to_keep(stored_documents_[twins[k].stored], documents[twins[k].incoming]).has_value();
    });
    if (changed) return refusal_to_keep(stored_documents_[twins[*changed].stored], documents[twins[*changed].incoming]);
    // Whether the page sent a cost of sales back as stored only reads, so it
    // is judged on every core first; a document two pairs share is kept in
    // order, judged again after the first pair's keeping.
    std::vector<char> sent_as_stored(twins.size());
    each_on_every_core(twins.size(), [&](std::size_t k) {
      sent_as_stored[k] = carried_over(twins[k]) ||
                          cost_of_sales_kept(stored_documents_[twins[k].stored], documents[twins[k].incoming]);
    });
    for (std::size_t k = 0; k < twins.size(); ++k) {
      json& document = documents[twins[k].incoming];
      if (!sent_as_stored[k] || decided_.contains(&document)) keep_cost_of_sales(stored_documents_[twins[k].stored], document);
      decided_.insert(&document);
    }

    // The captures follow, sales before credit notes, so that a credit note
    // reads the cost of sales the host froze into its invoice, never one the
    // page sent.
    std::vector<json*> sales, credits;
    for (json& document : documents) {
      if (decided_.contains(&document)) continue;
      document.erase("economics");
      const std::string& type = text_of(document, "type");
      if (is_draft(document) || (type != "invoice" && type != "delivery" && type != "credit")) {
        decided_.insert(&document);
      } else {
        (type == "credit" ? credits : sales).push_back(&document);
      }
    }
    if (sales.empty() && credits.empty()) return std::nullopt;

    const CostJournal journal(incoming_["stockMovements"]);
    ProductCosts product_costs(journal);
    const RecordIndex products = list_index(held_, stored_, incoming_, "products", "uuid");
    const RecordIndex documents_by_id(documents, "id");
    const RecordIndex documents_by_sale(documents, "saleId");
    const SaleContext context{products, journal, product_costs, documents_by_id, documents_by_sale,
                              [this](const json& document) { return decided_economics(document); }};
    for (std::vector<json*>* group : {&sales, &credits}) {
      for (json* document : *group) {
        json economics = capture_sale_economics(*document, context);
        (*document)["economics"] = std::move(economics);
        decided_.insert(document);
      }
    }
    return std::nullopt;
  }

 private:
  // A stored validated document and an incoming one paired with it.
  struct Twins {
    std::size_t stored;
    std::size_t incoming;
  };

  // Each stored validated document with its incoming document by id, then by
  // uuid, in stored order; a document that is both is judged once, since the
  // second judgement could only repeat the first.
  std::vector<Twins> validated_twins(const RecordPairing& by_id, const RecordPairing& by_uuid) const {
    std::vector<Twins> twins;
    for (std::size_t i = 0; i < stored_documents_.size(); ++i) {
      if (is_draft(stored_documents_[i])) continue;
      const std::optional<std::size_t> with_id = by_id.incoming_of(i);
      const std::optional<std::size_t> with_uuid = by_uuid.incoming_of(i);
      if (with_id) twins.push_back({i, *with_id});
      if (with_uuid && with_uuid != with_id) twins.push_back({i, *with_uuid});
    }
    return twins;
  }

  // A stored document carried over untouched is its own twin, which keeps
  // every key and the cost of sales as they are.
  bool carried_over(const Twins& twins) const { return carried_.kept(twins.stored, twins.incoming); }

  // Reads only the protected keys, which keeping the cost of sales never
  // changes, so every pair can be judged before any is kept.
  static Problem refusal_to_keep(const json& twin, const json& document) {
    if (!same_members(twin, document, kValidatedDocumentKeys)) return kDocumentChanged;
    if (!same_members(twin, document, kCreditNoteKeys)) return kDocumentChanged;
    if (!text_of(twin, "saleId").empty() && !same_member(twin, document, "saleId")) return kSaleIdentityChanged;
    if (is_draft(document)) return kBackToDraft;
    return std::nullopt;
  }

  // Whether keeping the twin's cost of sales would leave the document as sent.
  static bool cost_of_sales_kept(const json& twin, const json& document) {
    const json* economics = member(twin, "economics");
    const json* sent = member(document, "economics");
    return economics ? sent && json_equal(*sent, *economics) : !sent;
  }

  static void keep_cost_of_sales(const json& twin, json& document) {
    // The page normally sends back what it was given: copy only what differs.
    const json* economics = member(twin, "economics");
    const json* sent = member(document, "economics");
    if (!economics) document.erase("economics");
    else if (!sent || !json_equal(*sent, *economics)) document["economics"] = *economics;
  }

  const json* decided_economics(const json& document) const {
    if (!decided_.contains(&document)) return nullptr;
    return member(document, "economics");
  }

  const StoredSnapshot& stored_;
  const json& stored_documents_;
  json& incoming_;
  const KeptRecords::List& carried_;
  HeldIndexes* held_;
  std::unordered_set<const json*> decided_;
};

// A document list carried over whole pairs every validated document with
// itself, which keeps its keys and cost of sales, and captures none; only a
// draft holding a cost of sales would lose it.
bool documents_as_left(const json& documents) {
  for (const json& document : documents) {
    if (is_draft(document) && member(document, "economics")) return false;
  }
  return true;
}

}  // namespace

Problem economics_save_guard(const StoredSnapshot& stored, json& incoming, bool costs_visible,
                             const KeptRecords& kept, HeldIndexes* held) {
  // Putting the hidden cost keys back may give a carried-over record those
  // of another (by position where a list has no identity), after which it
  // is no longer known to equal its stored twin.
  const KeptRecords nothing_kept;
  const KeptRecords& carried = costs_visible ? kept : nothing_kept;

  // 1. Collections.
  if (!incoming.is_object()) return kInvalidCollection;
  for (const char* key : {"docs", "products", "stockMovements"}) {
    if (!list_answer<bool>(held, stored, incoming, key, "objects", [&] { return all_objects(incoming, key); })) {
      return kInvalidCollection;
    }
  }
  // 2, 3. Payments.
  const KeptRecords::List carried_payments = carried.of("payments");
  if (Problem refused = list_answer<Problem>(held, stored, incoming, "payments", "history", [&] {
        return check_payment_history(stored, incoming, carried_payments);
      })) {
    return refused;
  }
  if (Problem refused =
          list_answer<Problem>(held, stored, incoming, "payments", "ids and amounts", [&] { return check_payments(incoming); })) {
    return refused;
  }
  // 4. Hidden costs.
  if (!costs_visible) restore_cost_keys(incoming, stored.whole());
  incoming.erase("costAccess");
  // 5. Products.
  if (Problem refused = guard_products(stored, incoming, costs_visible, held)) return refused;
  // 6. Stock journal.
  const KeptRecords::List carried_movements = carried.of("stockMovements");
  if (Problem refused = JournalGuard(stored, incoming, costs_visible, carried_movements, held).run()) return refused;
  // 7. Validated documents.
  if (held_list_answer<bool>(held, stored, incoming, "docs", "drafts", [&] { return documents_as_left(incoming["docs"]); })
          .value_or(false)) {
    return std::nullopt;
  }
  const KeptRecords::List carried_documents = carried.of("docs");
  return DocumentGuard(stored, incoming, carried_documents, held).run();
}

Problem check_economics_records(const json& snapshot) {
  if (Problem refused = check_payments(snapshot)) return refused;
  for (const json& product : collection(snapshot, "products")) {
    if (Problem refused = check_product_costs(product)) return refused;
  }
  for (const json& movement : collection(snapshot, "stockMovements")) {
    for (const json& line : collection(movement, "lines")) {
      if (!valid_cost_amount(member(line, "cost"))) return kInvalidCost;
    }
  }
  return std::nullopt;
}

}  // namespace ondrix
