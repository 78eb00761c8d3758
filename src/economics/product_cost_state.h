#pragma once

#include "economics/cost_journal.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>

namespace ondrix {

// A product's unit cost in the requested currency: the weighted average of
// its stock journal for a product whose stock is kept, else its reference
// cost; the unknown cost when either is not known or is in another currency.
nlohmann::json product_cost_state(const nlohmann::json* product, const CostJournal& journal,
                                  const std::string& currency);

// The costs of one save's products over a journal that grows during the
// save. A product is valued again only after a movement of its own, or a cost
// correction, joined the journal.
class ProductCosts {
 public:
  explicit ProductCosts(const CostJournal& journal) : journal_(journal) {}

  const nlohmann::json& cost(const nlohmann::json* product, const std::string& currency);

 private:
  struct Entry {
    std::uint64_t product_revision;
    std::uint64_t corrections_revision;
    nlohmann::json cost;
  };

  const CostJournal& journal_;
  std::map<std::pair<const nlohmann::json*, std::string>, Entry> entries_;
};

}  // namespace ondrix
