/*
 * Indexes stock movements by id, product, sale and corrected movement as they are appended, so
 * that look-ups need no scan. The indexes hold positions in a list of pointers to the caller's
 * records, and some are keyed by views of text, so the records must stay in place and unchanged
 * while the journal is in use. The constructor passes its list through append(), which keeps all
 * the indexes in step.
 */
#include "economics/cost_journal.h"

#include "economics/stock_chronology.h"
#include "lib/json/record_reading.h"

#include <algorithm>

namespace ondrix {
namespace {

using nlohmann::json;

const std::vector<std::size_t>& found_or_none(const std::unordered_map<std::string_view, std::vector<std::size_t>>& map,
                                              std::string_view key) {
  // One shared empty list lets a look-up that finds nothing still return a reference that stays
  // valid.
  static const std::vector<std::size_t> kNone;
  auto found = map.find(key);
  return found == map.end() ? kNone : found->second;
}

}  // namespace

CostJournal::CostJournal(const json& movements) {
  if (!movements.is_array()) return;
  movements_.reserve(movements.size());
  by_id_.reserve(movements.size());
  for (const json& movement : movements) append(movement);
}

bool CostJournal::before(std::size_t a, std::size_t b) const {
  return stock_chronology(*movements_[a], *movements_[b]);
}

void CostJournal::append(const json& movement) {
  const std::size_t index = movements_.size();
  movements_.push_back(&movement);
  // Movements that share an id are all kept, in the order appended, so first_with_id() answers
  // with the earliest appended.
  by_id_[text_of(movement, "id")].push_back(index);

  const std::string& kind = text_of(movement, "kind");
  if (kind == "sale") sales_[text_of(movement, "saleId")].push_back(index);

  // Each product is taken once per movement: lines for A, B and A give A and B. Otherwise the
  // movement would be listed twice under A and raise its revision twice.
  std::vector<const std::string*> products;
  for (const json& line : collection(movement, "lines")) {
    const std::string& product = text_of(line, "productId");
    if (std::find_if(products.begin(), products.end(), [&](const std::string* p) { return *p == product; }) ==
        products.end()) {
      products.push_back(&product);
    }
  }
  for (const std::string* product : products) {
    by_product_[*product].push_back(index);
    // A later movement goes after every one it does not come before, as a
    // stable sort would place it. Most land at the end: the chronology is a
    // strict order of its keys, so one that does not come before the last
    // comes before none.
    std::vector<std::size_t>& ordered = chronology_by_product_[*product];
    if (ordered.empty() || !before(index, ordered.back())) {
      ordered.push_back(index);
    } else {
      // If movement 2 comes before 1 but not before 0, the order 0, 1 becomes 0, 2, 1. Equal
      // movements keep the order in which they were appended.
      auto at = std::upper_bound(ordered.begin(), ordered.end(), index,
                                 [this](std::size_t a, std::size_t b) { return before(a, b); });
      ordered.insert(at, index);
    }
    // Rises by one for each movement that names the product, so an unchanged number means that the
    // product's lists have not grown.
    ++product_revisions_[*product];
  }

  if (kind == "cost-correction") {
    // The correction that comes last in the chronology wins.
    const std::string& target = text_of(movement, "corrects");
    auto [current, inserted] = corrections_.try_emplace(target, index);
    // On a tie the correction appended later replaces the current one.
    if (!inserted && !before(index, current->second)) current->second = index;
    ++corrections_revision_;
  }
}

const json* CostJournal::first_with_id(const std::string& id) const {
  const std::vector<std::size_t>& found = with_id(id);
  return found.empty() ? nullptr : movements_[found.front()];
}

const std::vector<std::size_t>& CostJournal::with_id(const std::string& id) const { return found_or_none(by_id_, id); }

const std::vector<std::size_t>& CostJournal::of_product(const std::string& product) const {
  return found_or_none(by_product_, product);
}

const std::vector<std::size_t>& CostJournal::chronology_of_product(const std::string& product) const {
  return found_or_none(chronology_by_product_, product);
}

const std::vector<std::size_t>& CostJournal::sales_of(const std::string& sale_id) const {
  return found_or_none(sales_, sale_id);
}

// Tells two cases apart: nullptr when nothing corrects the movement, and a JSON null when the
// winning correction has no lines or its first line has no cost. Otherwise the answer is the cost
// of that first line, and further lines are not read.
const json* CostJournal::correction_of(const std::string& movement_id) const {
  static const json kNoCost;
  auto found = corrections_.find(movement_id);
  if (found == corrections_.end()) return nullptr;
  const json& lines = collection(*movements_[found->second], "lines");
  if (lines.empty()) return &kNoCost;
  const json* cost = member(lines.front(), "cost");
  return cost ? cost : &kNoCost;
}

// A product that no movement names has revision 0, and its first movement makes it 1.
std::uint64_t CostJournal::revision_of(const std::string& product) const {
  auto found = product_revisions_.find(product);
  return found == product_revisions_.end() ? 0 : found->second;
}

}  // namespace ondrix
