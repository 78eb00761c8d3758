#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ondrix {

// A stock journal as the cost rules read it, indexed once: movements by id,
// by product (in journal and in chronological order), sales by sale id, and
// the cost correction that applies to each movement. It refers to the
// movements, which must outlive it unchanged once appended, and keeps its indexes as movements are
// appended, so that valuing a line never scans or sorts the whole journal.
class CostJournal {
 public:
  CostJournal() = default;
  // The movements of a JSON array, in array order.
  explicit CostJournal(const nlohmann::json& movements);

  void append(const nlohmann::json& movement);

  std::size_t size() const { return movements_.size(); }
  const nlohmann::json& operator[](std::size_t index) const { return *movements_[index]; }

  // The first movement whose `id` text is the given one, or none.
  const nlohmann::json* first_with_id(const std::string& id) const;
  // The positions of every movement whose `id` text is the given one.
  const std::vector<std::size_t>& with_id(const std::string& id) const;
  // The positions of the movements with a line of the product, in journal order.
  const std::vector<std::size_t>& of_product(const std::string& product) const;
  // The same, in the stock chronology (journal order among equals).
  const std::vector<std::size_t>& chronology_of_product(const std::string& product) const;
  // The "sale" movements of a sale, in journal order.
  const std::vector<std::size_t>& sales_of(const std::string& sale_id) const;
  // The cost that the latest cost correction of the movement gives it (JSON
  // null when that correction has no cost), or none when nothing corrects it.
  const nlohmann::json* correction_of(const std::string& movement_id) const;

  // Raised whenever what a product's valuation reads may have changed.
  std::uint64_t revision_of(const std::string& product) const;
  std::uint64_t corrections_revision() const { return corrections_revision_; }

 private:
  bool before(std::size_t a, std::size_t b) const;

  std::vector<const nlohmann::json*> movements_;
  // Keyed by the movements' own texts, which outlive the journal.
  using Positions = std::unordered_map<std::string_view, std::vector<std::size_t>>;
  Positions by_id_;
  Positions by_product_;
  Positions chronology_by_product_;
  Positions sales_;
  std::unordered_map<std::string_view, std::size_t> corrections_;  // target id -> correcting movement
  std::unordered_map<std::string_view, std::uint64_t> product_revisions_;
  std::uint64_t corrections_revision_ = 0;
};

}  // namespace ondrix
