/*
 * Runs each case of a shared JSON table through the host's cost code and compares the answers as
 * JSON. A case names its call: "cost" works from one product and the journal, while "capture"
 * builds indexes and a sale context around a document first. Both use a journal built afresh for
 * the case, so cases share no cost state.
 */
#include "economics/cost_journal.h"
#include "economics/product_cost_state.h"
#include "economics/record_index.h"
#include "economics/sale_cost.h"
#include "lib/json/json_equal.h"
#include "lib/json/record_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ondrix {
namespace {

using nlohmann::json;

// The cases of the cost engine shared with the page's economics rules: the
// host must give the "host" answer where the table lists a difference, else
// the page's.
TEST(SharedCostCases, TheHostGivesItsAnswerToEveryCase) {
  const std::filesystem::path path = std::filesystem::path(ONDRIX_SOURCE_DIR) / "tests" / "shared" / "cost-cases.json";
  std::ifstream in(path);
  // Without the table the test is reported as skipped, not failed.
  if (!in) GTEST_SKIP() << "no shared table at " << path;
  const json table = json::parse(in);
  // An empty list would run the loop zero times and pass without checking anything.
  ASSERT_FALSE(table["cases"].empty());
  for (const json& entry : table["cases"]) {
    const std::string name = entry["name"];
    SCOPED_TRACE(name);
    const json& input = entry["input"];
    const json expected = entry.contains("host") ? entry["host"] : entry["page"];
    const CostJournal journal(input["journal"]);
    json answer;
    if (entry["call"] == "cost") {
      // A JSON null in the table stands for no product and is passed as a null pointer.
      const json* product = input["product"].is_null() ? nullptr : &input["product"];
      answer = product_cost_state(product, journal, input["currency"]);
    } else {
      ASSERT_EQ(entry["call"], "capture");
      const json documents = input.value("documents", json::array());
      const RecordIndex products(input["products"], "uuid");
      const RecordIndex by_id(documents, "id");
      const RecordIndex by_sale(documents, "saleId");
      ProductCosts costs(journal);
      const SaleContext context{products, journal, costs, by_id, by_sale,
                                [](const json& document) { return member(document, "economics"); }};
      answer = capture_sale_economics(input["document"], context);
    }
    EXPECT_TRUE(json_equal(answer, expected)) << "host " << answer.dump() << "\nwant " << expected.dump();
  }
}

}  // namespace
}  // namespace ondrix
