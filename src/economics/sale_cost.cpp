/*
 * Builds the cost and margin record of a sale document, one row per line. A credit line copies its
 * cost from the credited document's row. Any other line takes it from the sale's stock movements,
 * else from another invoice or delivery of the same sale, else from the product's current cost.
 * Revenue is worked out separately, and the margin exists only when both revenue and total cost
 * are known. Unknown amounts stay null, so they are not mistaken for zero.
 */
#include "economics/sale_cost.h"

#include "economics/cost_value.h"
#include "lib/json/json_equal.h"
#include "lib/json/record_reading.h"

#include <cmath>

namespace ondrix {
namespace {

using nlohmann::json;

const json kNothing;

const std::string& text_or(const std::string& text, const std::string& fallback) {
  return text.empty() ? fallback : text;
}
const std::string kTnd = "TND";

// A copy of the member when it is present and not null, else the fallback.
json copy_or(const json& record, const char* key, json fallback) {
  const json* value = member(record, key);
  return value && !value->is_null() ? *value : fallback;
}

// The line key that pairs a sold line with the lines of another document of
// the same sale: its `saleLineId`, else its `lineId`.
const json* sale_line_key(const json& line) {
  if (const json* key = member(line, "saleLineId")) return key;
  return member(line, "lineId");
}

// Two lines that both lack a key match each other; a line with a key does not match one without.
bool same_sale_line(const json& a, const json& b) {
  const json* x = sale_line_key(a);
  const json* y = sale_line_key(b);
  if (!x || !y) return !x && !y;
  return json_equal(*x, *y);
}

const json& economics_lines(const json* economics) {
  return economics ? collection(*economics, "lines") : collection(kNothing, "lines");
}

// The credited invoice's cost row of the line, or none.
const json* origin_line(const json* origin_economics, const json& line) {
  const std::string& source = text_of(line, "sourceLineId");
  for (const json& row : economics_lines(origin_economics)) {
    if (text_of(row, "lineId") == source) return &row;
  }
  return nullptr;
}

// The cost a stored cost row carries, or none when the row has no cost record:
// a null there is no cost to copy, and copying it would store a null where a
// cost belongs, so the line takes the next source of its cost as in the page.
const json* row_cost(const json* row) {
  const json* cost = row ? member(*row, "cost") : nullptr;
  return cost && cost->is_object() ? cost : nullptr;
}

// The net revenue of a line: from the totals the fiscal engine froze at
// validation, or from the line's own price for older tax settings.
json line_revenue(const json& document, const json& line, std::size_t position) {
  const json* settings = member(document, "taxSettings");
  static const json kNoSettings = json::object();
  const json& tax = settings ? *settings : kNoSettings;
  if (const json* version = member(tax, "version"); version && version->is_number_integer() && *version == 2) {
    const json* totals = member(document, "totals");
    const json& lines = totals ? collection(*totals, "lines") : collection(kNothing, "lines");
    // Frozen totals are matched by position, so their lines must stand in the same order as the
    // document's. A missing row or a non-numeric net gives null, with no fallback to the price.
    if (position >= lines.size()) return nullptr;
    const json* net = member(lines[position], "ht");
    return net && net->is_number() ? *net : json(nullptr);
  }
  const std::optional<double> price = number_of(line, "price");
  if (!price) return nullptr;
  double factor = 1;
  const json* fodec_applicable = member(line, "fodecApplicable");
  // Only an explicit false exempts the line; an absent flag leaves it subject to the document's
  // setting.
  const bool fodec_excluded = fodec_applicable && fodec_applicable->is_boolean() && !fodec_applicable->get<bool>();
  if (const std::optional<double> rate = number_of(tax, "fodecRate"); is_true(tax, "fodec") && !fodec_excluded && rate) {
    factor *= 1 + *rate / 100;
  }
  // The taxes compound: rates of 1 and 19 give 1.01 * 1.19 = 1.2019.
  if (const std::optional<double> vat = number_of(line, "vat"); is_true(tax, "vat") && vat) factor *= 1 + *vat / 100;
  double total = *price * number_of(line, "qty").value_or(0);
  if (const std::optional<double> discount = number_of(line, "discountPercent")) total *= 1 - *discount / 100;
  // The factor matters only for a price that includes tax. With that factor, 2 units at 120.19
  // less 10 percent make 216.342, which comes back to 180.
  if (text_of(line, "priceBasis") == "TTC") total /= factor;
  return std::isfinite(total) ? computed_number(round_to(total, 3)) : json(nullptr);
}

// The first of the two return movements the credit note may have made.
std::string credit_movement_id(const json& document, const CostJournal& journal) {
  const std::string by_credit = "credit-return:" + text_of(document, "uuid");
  const std::string by_sale = "return:" + text_of(document, "saleId");
  const std::vector<std::size_t>& a = journal.with_id(by_credit);
  const std::vector<std::size_t>& b = journal.with_id(by_sale);
  if (a.empty() && b.empty()) return "";
  if (b.empty() || (!a.empty() && a.front() < b.front())) return by_credit;
  return by_sale;
}

}  // namespace

// Averages the costs recorded on the sale's movement lines for one product, weighted by quantity.
// No such line gives nullopt, which lets the caller try another source; lines without a usable
// cost give an unknown cost, which the caller keeps.
std::optional<json> sale_issue_cost(const std::string& sale_id, const std::string& product_id,
                                    const CostJournal& journal, const std::string& document_uuid) {
  const std::vector<std::size_t>& sales = journal.sales_of(sale_id);
  // Narrowing to the document happens only if some movement of the sale names it; otherwise all
  // the sale's movements count.
  bool only_document = false;
  if (!document_uuid.empty()) {
    for (std::size_t index : sales) {
      if (text_of(journal[index], "documentUuid") == document_uuid) only_document = true;
    }
  }
  std::vector<const json*> lines;
  for (std::size_t index : sales) {
    const json& movement = journal[index];
    if (only_document && text_of(movement, "documentUuid") != document_uuid) continue;
    for (const json& line : collection(movement, "lines")) {
      if (text_of(line, "productId") == product_id) lines.push_back(&line);
    }
  }
  if (lines.empty()) return std::nullopt;

  double total = 0, weighted = 0;
  bool estimated = false;
  for (const json* line : lines) {
    const json* cost = member(*line, "cost");
    const std::optional<double> amount = cost_amount(cost);
    // One line without an amount makes the whole cost unknown, rather than averaging the remaining
    // lines as if they covered it.
    if (!amount) return unknown_cost();
    // The sign is dropped so that outgoing and incoming quantities both weigh positively: 2 at 3
    // and 1 at 6 give 12 / 3 = 4.
    const double quantity = std::fabs(number_of(*line, "quantity").value_or(0));
    total += quantity;
    weighted += quantity * *amount;
    estimated = estimated || text_of(*cost, "status") == "estimated";
  }
  // Lines whose quantities are all zero have no weight to divide by.
  if (total == 0) return unknown_cost();
  const json* first_cost = member(*lines.front(), "cost");
  return cost_value(round_to(weighted / total, 6), estimated ? "estimated" : "actual", "pmp",
                    text_or(text_of(*first_cost, "currency"), kTnd));
}

json capture_sale_economics(const json& document, const SaleContext& context) {
  const std::string& type = text_of(document, "type");
  const std::string& sale_id = text_of(document, "saleId");
  const std::string& uuid = text_of(document, "uuid");
  const bool credit = type == "credit";
  const bool commercial = credit && text_of(document, "creditMode") == "commercial";
  const std::string& currency = text_or(text_of(document, "currency"), kTnd);

  const json* origin = credit ? context.documents_by_id.first(text_of(document, "creditOf")) : nullptr;
  const json* origin_economics = origin ? context.decided_economics(*origin) : nullptr;
  const json* sale_movement = context.journal.first_with_id("sale:" + sale_id);
  const json* linked = nullptr;
  // Takes the first other invoice or delivery of the sale; the uuid test keeps the document from
  // serving as its own source.
  for (const json* other : context.documents_by_sale.all(sale_id)) {
    const std::string& other_type = text_of(*other, "type");
    if (text_of(*other, "uuid") != uuid && (other_type == "invoice" || other_type == "delivery")) {
      linked = other;
      break;
    }
  }
  const json& linked_lines = economics_lines(linked ? context.decided_economics(*linked) : nullptr);

  // A commercial credit keeps an empty movement id. Other credits look for their return movement,
  // and the remaining types use the sale's own movement.
  std::string movement_id;
  if (!credit) movement_id = sale_movement ? text_of(*sale_movement, "id") : "";
  else if (!commercial) movement_id = credit_movement_id(document, context.journal);

  json rows = json::array();
  const json& lines = collection(document, "lines");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json& line = lines[i];
    const std::string& product_id = text_of(line, "productId");
    const json* product = context.products_by_uuid.first(product_id);
    const json* credited = credit ? origin_line(origin_economics, line) : nullptr;

    json cost;
    if (credit) {
      const json* origin_cost = row_cost(credited);
      // A credit does not fall back to the journal or to today's product cost: without a cost on
      // the credited row, its cost is unknown.
      cost = origin_cost ? *origin_cost : unknown_cost();
    } else if (std::optional<json> issued =
                   sale_issue_cost(sale_id, product_id, context.journal, type == "delivery" ? uuid : "")) {
      cost = std::move(*issued);
    } else {
      const json* linked_cost = nullptr;
      for (const json& row : linked_lines) {
        if (same_sale_line(row, line)) {
          // The search ends at the first matching row even if it holds no cost record, and the
          // product's current cost is then used.
          linked_cost = row_cost(&row);
          break;
        }
      }
      cost = linked_cost ? *linked_cost : context.product_costs.cost(product, currency);
    }

    const json revenue = line_revenue(document, line, i);
    const std::optional<double> quantity = number_of(line, "qty");
    json cost_total = nullptr;
    // A commercial credit has a total cost of zero even when its unit cost is unknown, so its
    // margin equals its revenue.
    if (commercial) cost_total = 0;
    else if (const std::optional<double> amount = cost_amount(&cost)) {
      // A missing quantity counts as zero here; 4 units at 2.5 give 10.
      cost_total = computed_number(round_to(*amount * quantity.value_or(0), 3));
    }
    json margin = nullptr;
    // A null on either side leaves the margin null.
    if (revenue.is_number() && cost_total.is_number()) {
      margin = computed_number(round_to(revenue.get<double>() - cost_total.get<double>(), 3));
    }

    const std::string& line_id = text_of(line, "lineId");
    std::string category;
    if (product) category = text_of(*product, "category");
    else if (credited) category = text_of(*credited, "category");
    // The line's own kind comes first, then the product's, then "free".
    json kind = copy_or(line, "kind", product ? copy_or(*product, "kind", "free") : json("free"));

    // A line without an id is named by the document uuid and its position, such as uuid:0 for the
    // first, so that rows stay distinct within the document.
    rows.push_back({{"lineId", line_id.empty() ? uuid + ":" + std::to_string(i) : line_id},
                    {"saleLineId", copy_or(line, "saleLineId", copy_or(line, "lineId", nullptr))},
                    {"productId", product_id},
                    {"product", text_of(line, "product")},
                    {"category", category},
                    {"kind", std::move(kind)},
                    {"quantity", quantity ? *member(line, "qty") : json(0)},
                    {"price", copy_or(line, "price", nullptr)},
                    {"discountPercent", number_of(line, "discountPercent") ? *member(line, "discountPercent") : json(0)},
                    {"revenue", revenue},
                    {"cost", std::move(cost)},
                    {"costTotal", std::move(cost_total)},
                    {"margin", std::move(margin)},
                    {"movementId", movement_id},
                    {"sourceLineId", text_of(line, "sourceLineId")}});
  }
  // capturedAt comes from the document's createdAt, not from a clock, so the time of the save does
  // not alter the record.
  return {{"version", 1},
          {"saleId", copy_or(document, "saleId", nullptr)},
          {"currency", currency},
          {"capturedAt", copy_or(document, "createdAt", nullptr)},
          {"type", copy_or(document, "type", nullptr)},
          {"lines", std::move(rows)}};
}

}  // namespace ondrix
