/*
 * Checks the two halves of keeping cost fields out of a snapshot: redact_costs returns a copy
 * without them, and restore_cost_keys later edits an incoming snapshot in place so that its cost
 * fields are the stored ones. The restoring test is a table of JSON texts and turns on how
 * incoming array elements are paired with stored ones, by identity where they have one and by
 * position otherwise.
 */
#include "cost_access/cost_keys.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

// Matching is by key name and not by value, so the note whose text is "cost" survives. manualCost
// also stands directly on the document, because the one inside economics vanishes with its parent.
// The array inside lines makes the walk pass through an array held by another array.
TEST(CostKeys, RedactRemovesTheFourteenKeysAtEveryDepth) {
  const json snapshot = json::parse(R"({
    "supplierInvoices": [{"id": "s1"}],
    "products": [{"uuid": "p1", "purchasePrice": 4, "economics": {"manualCost": 1}, "fees": {"x": 1},
                  "name": "Vis", "variants": [{"cost": 1, "costTotal": 2, "unitCost": 3, "label": "M4"}]}],
    "docs": [{"id": "d1", "margin": 1, "knownMargin": 1, "knownCost": 1, "knownValue": 1,
              "estimatedCost": 1, "estimatedMargin": 1, "manualCost": 1, "lines": [[{"cost": 2, "qty": 1}]]}],
    "note": "cost"
  })");
  EXPECT_EQ(redact_costs(snapshot), json::parse(R"({
    "products": [{"uuid": "p1", "name": "Vis", "variants": [{"label": "M4"}]}],
    "docs": [{"id": "d1", "lines": [[{"qty": 1}]]}],
    "note": "cost"
  })"));
  // A snapshot that is neither object nor array has no keys to remove and comes back as it is.
  EXPECT_EQ(redact_costs(json(5)), json(5));
}

TEST(CostKeys, RestorePutsBackTheStoredValuesAtTheMatchingPlace) {
  // A stored element is used up once paired: of three lines for product p against two stored ones,
  // the first two take costs 1 and 2 and the third gets none. Pairing is stricter than the == of
  // nlohmann::json, which holds 1 and 1.0 equal: lineId 1 passes over the stored 1.0 and takes
  // cost 6.
  struct Row {
    const char* name;
    const char* incoming;
    const char* stored;
    const char* restored;
  };
  const Row rows[] = {
      {"absent keys come back", R"({"products":[{"uuid":"p1","name":"Vis"}]})",
       R"({"products":[{"uuid":"p1","name":"Old","purchasePrice":4,"economics":{"manualCost":1}}]})",
       R"({"products":[{"uuid":"p1","name":"Vis","purchasePrice":4,"economics":{"manualCost":1}}]})"},
      {"changed keys go back", R"({"products":[{"uuid":"p1","purchasePrice":9}]})",
       R"({"products":[{"uuid":"p1","purchasePrice":4}]})", R"({"products":[{"uuid":"p1","purchasePrice":4}]})"},
      {"added keys are dropped", R"({"stockMovements":[{"id":"m1","lines":[{"productId":"p1","qty":1,"cost":{"amount":3}}]}]})",
       R"({"stockMovements":[{"id":"m1","lines":[{"productId":"p1","qty":1}]}]})",
       R"({"stockMovements":[{"id":"m1","lines":[{"productId":"p1","qty":1}]}]})"},
      {"pairs by identity whatever the order", R"({"docs":[{"id":"b"},{"id":"a"}]})",
       R"({"docs":[{"id":"a","margin":1},{"id":"b","margin":2}]})", R"({"docs":[{"id":"b","margin":2},{"id":"a","margin":1}]})"},
      {"uuid before id", R"({"docs":[{"uuid":"u2","id":"a"}]})",
       R"({"docs":[{"uuid":"u1","id":"a","margin":1},{"uuid":"u2","id":"z","margin":2}]})",
       R"({"docs":[{"uuid":"u2","id":"a","margin":2}]})"},
      {"a null identity falls to the next key", R"({"docs":[{"uuid":null,"id":"a"}]})",
       R"({"docs":[{"id":"a","margin":1}]})", R"({"docs":[{"uuid":null,"id":"a","margin":1}]})"},
      {"identities compare as JSON values", R"({"lines":[{"lineId":1}]})", R"({"lines":[{"lineId":1.0,"cost":5},{"lineId":1,"cost":6}]})",
       R"({"lines":[{"lineId":1,"cost":6}]})"},
      {"first stored twin wins", R"({"lines":[{"productId":"p"}]})", R"({"lines":[{"productId":"p","cost":1},{"productId":"p","cost":2}]})",
       R"({"lines":[{"productId":"p","cost":1}]})"},
      {"twins pair in order, one stored each",
       R"({"lines":[{"productId":"p","qty":1},{"productId":"p","qty":2},{"productId":"p","qty":3}]})",
       R"({"lines":[{"productId":"p","qty":1,"cost":1},{"productId":"p","qty":2,"cost":2}]})",
       R"({"lines":[{"productId":"p","qty":1,"cost":1},{"productId":"p","qty":2,"cost":2},{"productId":"p","qty":3}]})"},
      {"elements without identity pair by position", R"({"rows":[{"q":1},{"q":2},{"q":3}]})",
       R"({"rows":[{"q":9,"cost":1},{"cost":2}]})", R"({"rows":[{"q":1,"cost":1},{"q":2,"cost":2},{"q":3}]})"},
      {"a new record gets no cost", R"({"products":[{"uuid":"new","purchasePrice":8}]})", R"({"products":[]})",
       R"({"products":[{"uuid":"new"}]})"},
      {"stored of another type", R"({"products":[{"uuid":"p","cost":1}]})", R"({"products":{"uuid":"p","cost":2}})",
       R"({"products":[{"uuid":"p"}]})"},
      {"top-level archive", R"({"supplierInvoices":[]})", R"({"supplierInvoices":[{"id":"s"}]})",
       R"({"supplierInvoices":[{"id":"s"}]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json incoming = json::parse(row.incoming);
    const json stored = json::parse(row.stored);
    // The call writes into incoming, so that one cannot be const. Other fields, such as a changed
    // name, keep the incoming value.
    restore_cost_keys(incoming, &stored);
    EXPECT_EQ(incoming, json::parse(row.restored));
  }

  // With no stored snapshot there is nothing to take costs from, so the sent purchasePrice is
  // dropped, just as for a record the stored copy does not hold.
  json first_save = json::parse(R"({"products":[{"uuid":"p","purchasePrice":1,"name":"Vis"}]})");
  restore_cost_keys(first_save, nullptr);
  EXPECT_EQ(first_save, json::parse(R"({"products":[{"uuid":"p","name":"Vis"}]})"));
}

}  // namespace
}  // namespace ondrix
