/*
 * Works out what one unit of a product costs. A product kept in stock has its journal movements
 * replayed into a running quantity and value, and the average is what remains of one divided by
 * the other. Other products are priced from their own purchase data. Both paths end in a cost
 * record whose status can be unknown, and product_cost_state also turns a currency mismatch into
 * an unknown cost. ProductCosts caches the results and checks them against the journal's revision
 * counters at each call.
 */
#include "economics/product_cost_state.h"

#include "economics/cost_value.h"
#include "economics/stock_chronology.h"
#include "lib/json/record_reading.h"

#include <algorithm>
#include <cmath>

namespace ondrix {
namespace {

using nlohmann::json;

const json kNoEconomics = json::object();

const json& economics_of(const json& product) {
  const json* economics = member(product, "economics");
  return economics && economics->is_object() ? *economics : kNoEconomics;
}

const std::string& text_or(const std::string& text, const std::string& fallback) {
  return text.empty() ? fallback : text;
}

// A named object because text_or returns a reference to one of its arguments: a literal passed
// there would become a temporary, and a reference kept from the call would dangle.
const std::string kTnd = "TND";

// A service is priced from its purchase data even when its trackStock is set.
bool kept_in_stock(const json& product) {
  return text_of(product, "kind") != "Service" && is_true(product, "trackStock");
}

bool is_one_of(const std::string& kind, std::initializer_list<const char*> kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; });
}

// Two movements of the product written concurrently whose order changes the
// valuation: an input and an output, or two corrections of the same entry.
bool conflicting_kinds(const json& x, const json& y) {
  const std::string& a = text_of(x, "kind");
  const std::string& b = text_of(y, "kind");
  if (a == "cost-correction" && b == "cost-correction") return text_of(x, "corrects") == text_of(y, "corrects");
  // A correction counts as an input, so it conflicts with a concurrent sale as an entry would. An
  // inventory counts as an output. Two inputs, or two outputs, do not conflict here.
  auto input = [](const std::string& k) { return is_one_of(k, {"initial", "entry", "cost-correction"}); };
  auto output = [](const std::string& k) { return is_one_of(k, {"sale", "exit", "reversal", "credit-return", "inventory"}); };
  return (input(a) && output(b)) || (output(a) && input(b));
}

bool has_basis(const json& movement) {
  const json* basis = member(movement, "basis");
  return basis && basis->is_array();
}

// Compares every pair of the product's movements that carry a basis array; movements without one
// are left out. A pair conflicts when neither observes the other and their kinds clash, unless a
// single inventory reset observes both.
bool valuation_conflict(const CostJournal& journal, const std::string& uuid) {
  std::vector<const json*> concurrent, resets;
  for (std::size_t index : journal.of_product(uuid)) {
    const json& movement = journal[index];
    if (has_basis(movement)) concurrent.push_back(&movement);
    if (text_of(movement, "kind") == "inventory" && is_true(movement, "valuationReset")) resets.push_back(&movement);
  }
  for (std::size_t i = 0; i < concurrent.size(); ++i) {
    for (std::size_t j = i + 1; j < concurrent.size(); ++j) {
      const json& x = *concurrent[i];
      const json& y = *concurrent[j];
      if (movement_observes(x, y) || movement_observes(y, x) || !conflicting_kinds(x, y)) continue;
      const bool resolved = std::any_of(resets.begin(), resets.end(), [&](const json* reset) {
        return movement_observes(*reset, x) && movement_observes(*reset, y);
      });
      if (!resolved) return true;
    }
  }
  return false;
}

// The weighted-average cost of a product whose stock is kept, walking its
// movements in the stock chronology.
json average_cost(const json& product, const CostJournal& journal) {
  // An absent or non-boolean flag means the quantity is known. When it is false, an initial
  // movement or a count makes it known during the walk.
  const json* known_flag = member(product, "stockQuantityKnown");
  bool quantity_known = known_flag && known_flag->is_boolean() ? known_flag->get<bool>() : true;
  const json* cost_currency = member(product, "costCurrency");
  const std::string stock_currency = cost_currency && cost_currency->is_string()
                                         ? cost_currency->get<std::string>()
                                         : text_or(text_of(economics_of(product), "currency"), kTnd);
  // Running state: units held, the value of those with a usable cost, and the units held whose
  // cost is unknown. Any remaining unknown units make the whole average unknown.
  double qty = 0, value = 0, unknown = 0;
  bool estimated = false;

  const std::string& uuid = text_of(product, "uuid");
  for (std::size_t index : journal.chronology_of_product(uuid)) {
    const json& movement = journal[index];
    const std::string& kind = text_of(movement, "kind");
    // Corrections move no stock. Each one takes effect below, where its cost replaces the line
    // cost of the movement it corrects.
    if (kind == "cost-correction") continue;
    const json* correction = journal.correction_of(text_of(movement, "id"));
    for (const json& line : collection(movement, "lines")) {
      if (text_of(line, "productId") != uuid) continue;
      double delta = number_of(line, "quantity").value_or(0);
      const json* cost = correction ? correction : member(line, "cost");
      const std::optional<double> amount = cost_amount(cost);
      const bool cost_estimated = cost && text_of(*cost, "status") == "estimated";

      const std::optional<double> counted = kind == "inventory" ? number_of(movement, "countedQuantity") : std::nullopt;
      if (counted) {
        // The count restarts the valuation instead of adjusting it. A count of 8 at 2.5 gives a
        // value of 20 and no unknown units; without a cost, all 8 become unknown.
        if (is_true(movement, "valuationReset") || !quantity_known || amount) {
          qty = *counted;
          quantity_known = true;
          value = amount ? *counted * *amount : 0;
          unknown = amount ? 0 : *counted;
          estimated = cost_estimated;
          continue;
        }
        // An ordinary count becomes the difference from the running quantity: 7 counted against 10
        // is handled as an output of 3.
        delta = *counted - qty;
        quantity_known = true;
      }
      if (kind == "initial") quantity_known = true;

      if (delta > 0) {
        // Units received while the stock is negative first fill the shortage and add no value.
        // From -3, receiving 10 at 2 uses 3 to reach zero, then holds 7 worth 14.
        if (qty < 0) {
          const double covered = std::min(delta, -qty);
          qty += covered;
          delta -= covered;
          if (qty == 0) value = 0, unknown = 0, estimated = false;
        }
        if (delta > 0) {
          const std::string& currency = cost ? text_of(*cost, "currency") : text_of(json(), "currency");
          // No conversion takes place: a cost in another currency leaves its units unknown, while
          // a cost without a currency is taken to be in the stock currency.
          if (amount && (currency.empty() || currency == stock_currency)) {
            value += *amount * delta;
            estimated = estimated || cost_estimated;
          } else {
            unknown += delta;
          }
          qty += delta;
        }
      } else if (delta < 0) {
        // An output removes value and unknown units in proportion, so the average holds: 4 out of
        // 10 units worth 25 gives a factor of 0.6, leaving 6 worth 15, still 2.5 each. The min
        // keeps the factor from going below zero when more leaves than is held.
        const double factor = qty > 0 ? 1 - std::min(-delta, qty) / qty : 1;
        value *= factor;
        unknown *= factor;
        qty += delta;
      }
      // An empty or negative stock carries no value forward, so a later purchase is averaged alone
      // and an old estimate no longer marks it.
      if (!(qty > 0)) value = 0, unknown = 0, estimated = false;
    }
  }

  // The small tolerance absorbs the floating-point residue that repeated scaling can leave in
  // unknown. A negative stock is not complete.
  const bool complete = quantity_known && qty >= 0 && unknown < 0.0000001 && !valuation_conflict(journal, uuid);
  // The average comes from the unrounded value, as the page takes it: a value
  // rounded to three decimals first would store 1 for a stock bought at 1.0001,
  // and stored costs never change, so every later sale would keep the error.
  std::optional<double> unit_cost;
  // A stock of exactly zero can be complete yet has no unit cost, as there is nothing to divide
  // by.
  if (complete && qty > 0) unit_cost = round_to(value / qty, 6);
  const std::string status = !complete ? "unknown" : estimated ? "estimated" : "actual";
  return cost_value(unit_cost, status, "pmp", stock_currency);
}

// The cost the product's own purchase data give.
json reference_cost(const json& product) {
  const json& economics = economics_of(product);
  const std::string status = text_of(economics, "status") == "estimated" ? "estimated" : "actual";
  const std::string& currency = text_or(text_of(economics, "currency"), kTnd);
  // A numeric manual cost wins over the purchase data, and the stored JSON value itself is passed
  // on.
  if (const json* manual = member(economics, "manualCost"); number_of(economics, "manualCost")) {
    return cost_value_as_stored(*manual, status, "manual", currency);
  }
  const std::optional<double> price = number_of(economics, "purchasePrice");
  if (!price) return unknown_cost();
  // Fees join the price before the tax step, so the basis applies to them too.
  double amount = *price;
  if (const json* fees = member(economics, "fees"); fees && fees->is_object()) {
    for (const json& fee : *fees) {
      if (fee.is_number() && std::isfinite(fee.get<double>())) amount += fee.get<double>();
    }
  }
  const std::string& basis = text_of(economics, "basis");
  if (basis == "HT" || basis == "TTC") {
    const std::optional<double> rate = number_of(economics, "vatRate");
    const std::optional<double> recovery = number_of(economics, "vatRecovery");
    if (!rate) return unknown_cost();
    // Without a recovery share, a positive rate leaves the cost undecided; at a zero rate the
    // share has no effect.
    if (*rate > 0 && !recovery) return unknown_cost();
    const double vat = *rate / 100;
    const double recoverable = recovery ? *recovery / 100 : 0;
    // Only the VAT that is not recovered stays in the cost. At a rate of 19 with recovery 50, an
    // HT amount of 100 becomes 109.5; a TTC amount of 119 gives the same after the division by
    // 1.19. Any other basis leaves the amount as it is.
    amount *= 1 + vat * (1 - recoverable);
    if (basis == "TTC") amount /= 1 + vat;
  }
  return cost_value(round_to(amount, 6), status, "purchase", currency);
}

}  // namespace

json product_cost_state(const json* product, const CostJournal& journal, const std::string& currency) {
  if (!product) return unknown_cost();
  json cost = kept_in_stock(*product) ? average_cost(*product, journal) : reference_cost(*product);
  const std::string& in = text_of(cost, "currency");
  if (!in.empty() && in != currency) return unknown_cost();
  return cost;
}

// The key holds the product's address, so the product must neither move nor change during the life
// of this object. Map nodes stay in place when others are inserted, but a later call with the same
// key may overwrite the cost behind a returned reference.
const json& ProductCosts::cost(const json* product, const std::string& currency) {
  const std::string& uuid = product ? text_of(*product, "uuid") : text_of(json(), "uuid");
  const std::uint64_t product_revision = product ? journal_.revision_of(uuid) : 0;
  const std::uint64_t corrections_revision = journal_.corrections_revision();
  auto [entry, inserted] = entries_.try_emplace({product, currency});
  if (inserted || entry->second.product_revision != product_revision ||
      entry->second.corrections_revision != corrections_revision) {
    entry->second = Entry{product_revision, corrections_revision, product_cost_state(product, journal_, currency)};
  }
  return entry->second.cost;
}

}  // namespace ondrix
