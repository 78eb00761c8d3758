#pragma once

#include "economics/cost_journal.h"
#include "economics/product_cost_state.h"
#include "economics/record_index.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace ondrix {

// The unit cost at which a sale's goods of one product left the stock: the
// quantity-weighted cost of its "sale" movement lines (only those of the given
// document when it has any), or none when the sale issued none of the product.
std::optional<nlohmann::json> sale_issue_cost(const std::string& sale_id, const std::string& product_id,
                                              const CostJournal& journal, const std::string& document_uuid = "");

// What capture_sale_economics reads besides the document: the save's
// products, its journal once its costs are recomputed, its documents, and the
// `economics` the host decided for a document in this save (none while it is
// still undecided), never what the page sent.
struct SaleContext {
  const RecordIndex& products_by_uuid;
  const CostJournal& journal;
  ProductCosts& product_costs;
  const RecordIndex& documents_by_id;
  const RecordIndex& documents_by_sale;
  std::function<const nlohmann::json*(const nlohmann::json& document)> decided_economics;
};

// The cost of sales, revenue and margin of each line of a validated invoice,
// delivery note or credit note, frozen into it by the save that validates it.
nlohmann::json capture_sale_economics(const nlohmann::json& document, const SaleContext& context);

}  // namespace ondrix
