#include "economics/economics_save_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ondrix {
namespace {

using nlohmann::json;

json company_with_an_entry() {
  return json::parse(R"({
    "company": {"currency": "TND"},
    "products": [{"uuid": "p1", "name": "Vis", "kind": "Produit", "trackStock": true,
                  "economics": {"purchasePrice": 4, "manualCost": null, "basis": "net", "status": "actual", "currency": "TND"}}],
    "payments": [], "docs": [],
    "stockMovements": [{"id": "e1", "kind": "entry", "stockOrder": 1,
                        "lines": [{"productId": "p1", "quantity": 10,
                                   "cost": {"amount": 5, "status": "actual", "source": "entry", "currency": "TND"}}]}]})");
}

// The page refuses a correction whose reason trims to nothing with JavaScript's
// trim; the host must refuse the same reasons, and only those, or a crafted
// save stores a correction the page itself would never write.
TEST(CorrectionReason, ABlankReasonIsRefusedWithThePagesTrimSet) {
  const std::filesystem::path path =
      std::filesystem::path(ONDRIX_SOURCE_DIR) / "tests" / "shared" / "correction-reasons.json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const json table = json::parse(in);
  const json stored = company_with_an_entry();
  for (const json& entry : table["cases"]) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    json incoming = stored;
    incoming["stockMovements"].push_back(json::parse(R"({"id": "c1", "kind": "cost-correction", "stockOrder": 2, "corrects": "e1",
      "lines": [{"productId": "p1", "quantity": 0, "cost": {"amount": 6, "status": "actual", "source": "manual", "currency": "TND"}}]})"));
    incoming["stockMovements"][1]["reason"] = entry["reason"];
    const Problem expected = entry["blank"].get<bool>() ? Problem("Correction de coût sans entrée ou motif") : std::nullopt;
    EXPECT_EQ(economics_save_guard(stored, incoming, true), expected);
  }
}

}  // namespace
}  // namespace ondrix
