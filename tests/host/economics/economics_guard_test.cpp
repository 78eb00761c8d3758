/*
 * Exercises economics_save_guard, which compares an incoming company snapshot with the stored one
 * and either returns the text of a refusal or returns nothing and leaves incoming rewritten with
 * the costs the host worked out. Small builders make the JSON of a company with stock, payments
 * and documents, and table tests change a copy of it and expect one exact answer. The later tests
 * read incoming after an accepted save: movement costs, product defaults and the cost of sales
 * frozen on validated documents. Rows address records by array index, so changing what a builder
 * puts in a list shifts them.
 */
#include "economics/economics_save_guard.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

// The amount is a double, so cost(5) holds 5.0 and not the integer 5. The guard can treat a number
// that changes from one kind to the other as a rewrite, as the payment row with 50.0 shows.
json cost(double amount, const char* source = "entry") {
  return {{"amount", amount}, {"status", "actual"}, {"source", source}, {"currency", "TND"}};
}

// A null line_cost leaves the cost key out altogether instead of writing a null, which gives the
// tests a line that was never costed. Quantities are signed: exits and sales pass -5, entries and
// reversals a positive number, a cost correction 0.
json line(const char* product, double quantity, json line_cost = nullptr) {
  json l = {{"productId", product}, {"quantity", quantity}};
  if (!line_cost.is_null()) l["cost"] = std::move(line_cost);
  return l;
}

// The id doubles as the uuid, so two movements built with the same id clash on both. The row that
// needs a clash on the uuid alone overwrites uuid afterwards.
json movement(const char* id, const char* kind, int order, json lines) {
  return {{"id", id}, {"uuid", id}, {"kind", kind}, {"stockOrder", order}, {"lines", std::move(lines)}};
}

// The purchase price stands both on the product and inside economics, and a save that restores
// costs has to bring back both for the product to equal this one again.
json screw() {
  return {{"uuid", "p1"},
          {"name", "Vis"},
          {"kind", "Produit"},
          {"trackStock", true},
          {"purchasePrice", 4},
          {"economics", {{"purchasePrice", 4}, {"manualCost", nullptr}, {"basis", "net"}, {"status", "actual"}, {"currency", "TND"}}}};
}

// Entries of 10 at 5 and 10 at 8, then an exit of 5: an average of 6.5.
json stocked_company() {
  // The average is (10 * 5 + 10 * 8) / 20 = 6.5. The exit takes 5 units out at that same cost, so
  // 15 units stay at 6.5 and the next sale is costed at 6.5 too. Movements 0 and 1 are the entries
  // and 2 is the exit, so the first movement a test appends lands at 3.
  return {{"company", {{"currency", "TND"}}},
          {"products", json::array({screw()})},
          {"payments", json::array({{{"id", "pay-1"}, {"amount", 50}, {"documentId", "FAC-1"}, {"_sync", {{"version", 1}}}}})},
          {"stockMovements", json::array({movement("e1", "entry", 1, json::array({line("p1", 10, cost(5))})),
                                          movement("e2", "entry", 2, json::array({line("p1", 10, cost(8))})),
                                          movement("x1", "exit", 3, json::array({line("p1", -5, cost(6.5, "pmp"))}))})},
          {"docs", json::array({{{"id", "DEV-1"}, {"uuid", "q1"}, {"type", "quote"}, {"status", "draft"}}})}};
}

// Five units at 10 make the total of 50, with taxes off. The numbers are integers, which is why a
// row can replace qty 5 by 5.0 and expect a refusal.
json invoice(const char* id, const char* uuid, const char* sale) {
  return {{"id", id},
          {"uuid", uuid},
          {"type", "invoice"},
          {"status", "validated"},
          {"saleId", sale},
          {"currency", "TND"},
          {"createdAt", "2024-05-14T10:00:00.000Z"},
          {"taxSettings", {{"vat", false}, {"fodec", false}}},
          {"totals", {{"total", 50}}},
          {"lines", json::array({{{"lineId", "l1"}, {"productId", "p1"}, {"product", "Vis"}, {"qty", 5}, {"price", 10}}})}};
}

json sale_movement(const char* sale, const char* document, double page_cost) {
  // The string behind c_str() is a temporary that lives until the end of this statement, by which
  // time movement has copied it into the JSON. Order 4 follows the three movements of
  // stocked_company. page_cost is what the page claims, and the guard replaces it when the
  // movement is new.
  json m = movement((std::string("sale:") + sale).c_str(), "sale", 4, json::array({line("p1", -5, cost(page_cost, "pmp"))}));
  m["saleId"] = sale;
  m["documentId"] = document;
  return m;
}

// Every way of rewriting history, each with the guard's refusal.
TEST(EconomicsGuard, RefusesEveryRewriteOfHistory) {
  using Change = std::function<void(json&)>;
  // change edits a copy of the stored company, costs_visible is the guard's third argument, and an
  // empty refusal means that the save must pass. The rows mark the edges: a VAT rate of 100 passes
  // and 100.5 does not, a payment of 0 is refused, and a missing payments list counts as the
  // removal of its payments while a missing docs list is an invalid collection.
  struct Row {
    const char* name;
    Change change;
    bool costs_visible;
    Problem refusal;
  };
  // The invoice becomes docs[1] behind the draft quote at docs[0], and the rows rely on these
  // indices. Bookkeeping such as _sync and updated_at may change on a historic record, and a
  // validated invoice may become paid, whereas an amount, a stock order, a line or a link to a
  // credited document may not change.
  json stored = stocked_company();
  stored["docs"].push_back(invoice("FAC-1", "i1", "S1"));
  const Row rows[] = {
      {"nothing changed", [](json&) {}, true, std::nullopt},
      {"not an object", [](json& s) { s = json::array(); }, true, "Collection locale invalide"},
      {"docs missing", [](json& s) { s.erase("docs"); }, true, "Collection locale invalide"},
      {"a product that is not an object", [](json& s) { s["products"].push_back(7); }, true, "Collection locale invalide"},
      {"movements as an object", [](json& s) { s["stockMovements"] = json::object(); }, true, "Collection locale invalide"},
      {"payments absent", [](json& s) { s.erase("payments"); }, true, "Un paiement existant ne peut pas être supprimé"},
      {"payment amount", [](json& s) { s["payments"][0]["amount"] = 50.001; }, true, "Paiement historique immuable"},
      {"payment amount of another kind", [](json& s) { s["payments"][0]["amount"] = 50.0; }, true, "Paiement historique immuable"},
      {"payment stamp", [](json& s) { s["payments"][0]["_sync"]["version"] = 2; }, true, std::nullopt},
      {"payment repeated", [](json& s) { s["payments"].push_back({{"id", "pay-1"}, {"amount", 5}}); }, true, "Paiement invalide ou dupliqué"},
      {"payment of 0", [](json& s) { s["payments"].push_back({{"id", "pay-2"}, {"amount", 0}}); }, true, "Paiement invalide ou dupliqué"},
      {"payment as text", [](json& s) { s["payments"].push_back({{"id", "pay-2"}, {"amount", "5"}}); }, true, "Paiement invalide ou dupliqué"},
      {"payment without id", [](json& s) { s["payments"].push_back({{"amount", 5}}); }, true, "Paiement invalide ou dupliqué"},
      {"VAT rate 100", [](json& s) { s["products"][0]["economics"]["vatRate"] = 100; }, true, std::nullopt},
      {"VAT rate 100.5", [](json& s) { s["products"][0]["economics"]["vatRate"] = 100.5; }, true, "Profil de TVA invalide"},
      {"recovery below 0", [](json& s) { s["products"][0]["economics"]["vatRecovery"] = -1; }, true, "Profil de TVA invalide"},
      {"negative fee", [](json& s) { s["products"][0]["economics"]["fees"] = {{"transport", -1}}; }, true, "Coût invalide"},
      {"price as text", [](json& s) { s["products"][0]["economics"]["purchasePrice"] = "4"; }, true, "Coût invalide"},
      {"manual cost too big", [](json& s) { s["products"][0]["economics"]["manualCost"] = 1e10 + 1; }, true, "Coût invalide"},
      {"movement removed", [](json& s) { s["stockMovements"].erase(0); }, true, "Un mouvement historique ne peut être supprimé"},
      {"movement line cost", [](json& s) { s["stockMovements"][0]["lines"][0]["cost"]["amount"] = 5.000001; }, true,
       "Un mouvement historique est immuable ; ajoutez une correction motivée"},
      {"movement metadata", [](json& s) { s["stockMovements"][0]["updated_at"] = "2024-06-01"; s["stockMovements"][0]["_sync"] = {{"v", 2}}; },
       true, std::nullopt},
      {"movement order", [](json& s) { s["stockMovements"][0]["stockOrder"] = 9; }, true,
       "Un mouvement historique est immuable ; ajoutez une correction motivée"},
      {"correction while costs are hidden",
       [](json& s) { json c = movement("c1", "cost-correction", 5, json::array({line("p1", 0, cost(6))})); c["corrects"] = "e1"; c["reason"] = "Facture"; s["stockMovements"].push_back(c); },
       false, "Coûts protégés"},
      {"correction without reason",
       [](json& s) { json c = movement("c1", "cost-correction", 5, json::array({line("p1", 0, cost(6))})); c["corrects"] = "e1"; c["reason"] = "  \t"; s["stockMovements"].push_back(c); },
       true, "Correction de coût sans entrée ou motif"},
      {"correction of an exit",
       [](json& s) { json c = movement("c1", "cost-correction", 5, json::array({line("p1", 0, cost(6))})); c["corrects"] = "x1"; c["reason"] = "Facture"; s["stockMovements"].push_back(c); },
       true, "Correction de coût sans entrée ou motif"},
      {"correction of an entry of the same save",
       [](json& s) {
         // The corrected entry is itself new, so the guard must find it among the incoming
         // movements and not just among the stored ones. It comes before its correction both in
         // the list and in stockOrder.
         s["stockMovements"].push_back(movement("e3", "entry", 5, json::array({line("p1", 1, cost(2))})));
         json c = movement("c1", "cost-correction", 6, json::array({line("p1", 0, cost(3))})); c["corrects"] = "e3"; c["reason"] = "Facture"; s["stockMovements"].push_back(c);
       },
       true, std::nullopt},
      {"entry in another currency",
       [](json& s) { json c = cost(5); c["currency"] = "EUR"; s["stockMovements"].push_back(movement("e3", "entry", 5, json::array({line("p1", 10, c)}))); },
       true, "Devise du coût différente de la devise du stock"},
      {"entry at a negative cost", [](json& s) { s["stockMovements"].push_back(movement("e3", "entry", 5, json::array({line("p1", 10, cost(-1))}))); },
       true, "Coût invalide"},
      {"validated invoice removed", [](json& s) { s["docs"].erase(1); }, true,
       "Un document validé ne peut pas être supprimé par une écriture ordinaire"},
      {"draft removed", [](json& s) { s["docs"].erase(0); }, true, std::nullopt},
      {"validated totals", [](json& s) { s["docs"][1]["totals"]["total"] = 51; }, true, "Document validé immuable ; utilisez un avoir"},
      {"validated line", [](json& s) { s["docs"][1]["lines"][0]["qty"] = 5.0; }, true, "Document validé immuable ; utilisez un avoir"},
      {"paid and status", [](json& s) { s["docs"][1]["paid"] = true; s["docs"][1]["status"] = "paid"; }, true, std::nullopt},
      {"sale identity", [](json& s) { s["docs"][1]["saleId"] = "S2"; }, true, "Identité commerciale historique immuable"},
      {"back to draft", [](json& s) { s["docs"][1]["status"] = "draft"; }, true, "Un document validé ne redevient pas brouillon"},
      {"a second copy of a validated invoice", [](json& s) { s["docs"].push_back(s["docs"][1]); s["docs"][2]["totals"] = 1; },
       true, "Identifiant de document en double : « FAC-1 »"},
      {"credit origin changed", [](json& s) { s["docs"][1]["creditOf"] = "FAC-9"; }, true,
       "Document validé immuable ; utilisez un avoir"},
      {"credit mode changed", [](json& s) { s["docs"][1]["creditMode"] = "commercial"; }, true,
       "Document validé immuable ; utilisez un avoir"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh copy, because change edits it and the guard may write costs into it as
    // well.
    json incoming = stored;
    row.change(incoming);
    EXPECT_EQ(economics_save_guard(stored, incoming, row.costs_visible), row.refusal);
  }
}

// A company of many validated invoices compares them on every core: the
// refusal is still the one of the first rewritten invoice in stored order,
// whichever other one comes later, and a movement rewritten before a new one
// that the host refuses to cost still answers first.
TEST(EconomicsGuard, TheFirstRewriteInStoredOrderAnswersInALargeCompany) {
  // The quote sits at docs[0] and pay-1 at payments[0], so the generated record number i is found
  // at index i + 1 in those lists: docs[2501] is FAC-2500. Generated movements follow three built
  // ones and start at index 3.
  json stored = stocked_company();
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "FAC-" + std::to_string(i);
    stored["docs"].push_back(invoice(id.c_str(), ("i" + std::to_string(i)).c_str(), ("S" + std::to_string(i)).c_str()));
  }
  for (int i = 0; i < 3000; ++i) {
    // Numbering from 10 keeps clear of the ids e1 and e2, and the payments below avoid pay-1 in
    // the same way. A repeated id would bring a refusal of its own and hide the order under test.
    const std::string id = "e" + std::to_string(i + 10);
    stored["stockMovements"].push_back(movement(id.c_str(), "entry", i + 10, json::array({line("p1", 1, cost(5))})));
  }
  for (int i = 0; i < 3000; ++i) {
    stored["payments"].push_back({{"id", "pay-" + std::to_string(i + 10)}, {"amount", 1}, {"documentId", "FAC-1"}});
  }
  // The generated movements have quantity 1, so a quantity of 2 makes one a rewritten movement.
  // Two rows capture this value by reference, and it outlives them.
  const json moved = json::array({line("p1", 2, cost(5))});
  using Change = std::function<void(json&)>;
  // refusal is a plain string because the rows here must all be refused. A row holds two faults,
  // and only the message of the earlier one is right.
  struct Row {
    const char* name;
    Change change;
    const char* refusal;
  };
  const Row rows[] = {
      {"sale identity first",
       [](json& s) {
         // Both documents break a rule, with different messages. The next row swaps the two
         // faults, so the answer has to follow the position in the list and not the kind of fault.
         s["docs"][2501]["saleId"] = "S9";
         s["docs"][2901]["totals"]["total"] = 1;
       },
       "Identité commerciale historique immuable"},
      {"totals first",
       [](json& s) {
         s["docs"][2501]["totals"]["total"] = 1;
         s["docs"][2901]["saleId"] = "S9";
       },
       "Document validé immuable ; utilisez un avoir"},
      {"a removed payment before a changed one",
       [](json& s) {
         // The amount is changed before the erase, because erasing shifts the later payments down
         // by one and index 2601 would then name another payment. In stored order the removal at
         // 1201 comes before the change at 2601.
         s["payments"][2601]["amount"] = 2;
         s["payments"].erase(1201);
       },
       "Un paiement existant ne peut pas être supprimé"},
      {"a changed payment before a removed one",
       [](json& s) {
         s["payments"][1201]["amount"] = 2;
         s["payments"].erase(2601);
       },
       "Paiement historique immuable"},
      {"a changed movement before a new one with another currency",
       [&](json& s) {
         // The new movement is appended behind the stored ones, so this rewritten one comes before
         // it and answers first.
         s["stockMovements"][1500]["lines"] = moved;
         json added = movement("n1", "entry", 9000, json::array({line("p1", 1, cost(5))}));
         added["lines"][0]["cost"]["currency"] = "EUR";
         s["stockMovements"].push_back(added);
       },
       "Un mouvement historique est immuable ; ajoutez une correction motivée"},
      {"a new movement with another currency before a changed one",
       [&](json& s) {
         json added = movement("n1", "entry", 9000, json::array({line("p1", 1, cost(5))}));
         added["lines"][0]["cost"]["currency"] = "EUR";
         // Inserting at 100 moves the later movements up by one, so index 2500 now holds the
         // movement stored at 2499. The new movement's currency is judged at its own place in the
         // incoming list, ahead of the rewrite further on.
         s["stockMovements"].insert(s["stockMovements"].begin() + 100, added);
         s["stockMovements"][2500]["lines"] = moved;
       },
       "Devise du coût différente de la devise du stock"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json incoming = stored;
    row.change(incoming);
    EXPECT_EQ(economics_save_guard(stored, incoming, true), row.refusal);
  }
}

// Number and uuid are separate parameters so that a row can put the invoice's number on the
// draft's uuid, or the reverse, which is the mix-up the identity rows are about.
json draft(const char* id, const char* uuid) {
  return {{"id", id}, {"uuid", uuid}, {"type", "invoice"}, {"status", "draft"}, {"saleId", "S2"}, {"currency", "TND"},
          {"lines", json::array()}};
}

// A validated invoice FAC-1 (uuid i1) beside a draft BROUILLON-2 (uuid d2).
json invoiced_company() {
  // Replacing docs drops the quote of stocked_company, so here docs[0] is the invoice and docs[1]
  // the draft, unlike in the tests that append to the original list.
  json company = stocked_company();
  company["docs"] = json::array({invoice("FAC-1", "i1", "S1"), draft("BROUILLON-2", "d2")});
  return company;
}

// A validated document's number and uuid stay one record's, and no save adds
// a second record under an id or uuid already in use.
TEST(EconomicsGuard, ValidatedDocumentsAndMovementsKeepTheirIdentity) {
  using Change = std::function<void(json&)>;
  // The rows fix the identity rule from both sides: FAC-1 may not move its number to another uuid,
  // nor a new record take its uuid, yet the incoming copy may leave the uuid out, and a stored
  // invoice that had none may be given one. Duplicates already in the stored copy do not block a
  // save by themselves, while adding one more record under the same id does.
  struct Row {
    const char* name;
    Change stored;  // applied to invoiced_company() to make the stored copy
    Change change;  // applied to a copy of the stored copy
    Problem refusal;
  };
  const Change same = [](json&) {};
  const char* rekeyed = "Le document validé « FAC-1 » ne peut pas changer d’identité";
  // Records the stock movement of sale S1, so the rows with two stored invoices numbered FAC-1
  // also hold a sale that refers to that number.
  const auto sale = [](json& s) { s["stockMovements"].push_back(sale_movement("S1", "FAC-1", 6.5)); };
  const Row rows[] = {
      {"the invoice's number on the draft's uuid, rewritten", same,
       [](json& s) { s["docs"][0]["uuid"] = "d2"; s["docs"][0]["totals"]["total"] = 1; s["docs"].erase(1); }, rekeyed},
      {"the invoice's number on the draft's uuid, beside the invoice", same,
       [](json& s) { s["docs"][1]["id"] = "FAC-1"; }, rekeyed},
      {"the invoice's number on the draft's uuid, as a draft", same,
       [](json& s) { s["docs"][0] = draft("FAC-1", "d2"); s["docs"].erase(1); }, rekeyed},
      {"the invoice renumbered", same, [](json& s) { s["docs"][0]["id"] = "FAC-7"; }, rekeyed},
      {"the draft validated under its number", same,
       [](json& s) { s["docs"][1] = invoice("FAC-2", "d2", "S2"); s["docs"][1]["lines"] = json::array(); }, std::nullopt},
      {"the invoice's uuid taken by a new draft", same, [](json& s) { s["docs"].push_back(draft("BROUILLON-3", "i1")); },
       rekeyed},
      {"the invoice's uuid taken by the stored draft", same, [](json& s) { s["docs"][1]["uuid"] = "i1"; }, rekeyed},
      {"the invoice without its uuid", same, [](json& s) { s["docs"][0].erase("uuid"); }, std::nullopt},
      {"a stored invoice without uuid given one", [](json& s) { s["docs"][0].erase("uuid"); },
       [](json& s) { s["docs"][0]["uuid"] = "i9"; }, std::nullopt},
      {"a stored invoice without uuid given the draft's, then rewritten", [](json& s) { s["docs"][0].erase("uuid"); },
       [](json& s) { s["docs"][0]["uuid"] = "d2"; s["docs"][0]["totals"]["total"] = 1; },
       "Document validé immuable ; utilisez un avoir"},
      {"a new document under a used id", same, [](json& s) { s["docs"].push_back(draft("BROUILLON-2", "d3")); },
       "Identifiant de document en double : « BROUILLON-2 »"},
      {"a new document under a used uuid", same, [](json& s) { s["docs"].push_back(draft("BROUILLON-3", "d2")); },
       "Identifiant de document en double : « BROUILLON-3 »"},
      {"two new documents under one id", same,
       [](json& s) { s["docs"].push_back(draft("BROUILLON-3", "d3")); s["docs"].push_back(draft("BROUILLON-3", "d4")); },
       "Identifiant de document en double : « BROUILLON-3 »"},
      {"two new documents without id or uuid", same,
       [](json& s) { s["docs"].push_back(json::object()); s["docs"].push_back(json::object()); }, std::nullopt},
      {"two new movements under one id", same,
       [](json& s) {
         // The two movements differ in order and quantity and neither is stored, so the second is
         // refused for its repeated id and not as a changed movement.
         s["stockMovements"].push_back(movement("e3", "entry", 4, json::array({line("p1", 1, cost(5))})));
         s["stockMovements"].push_back(movement("e3", "entry", 5, json::array({line("p1", 2, cost(5))})));
       },
       "Identifiant de mouvement en double : « e3 »"},
      {"a new movement under a used uuid", same,
       [](json& s) { json m = movement("e3", "entry", 4, json::array({line("p1", 1, cost(5))})); m["uuid"] = "e1"; s["stockMovements"].push_back(m); },
       "Identifiant de mouvement en double : « e3 »"},
      {"stored movements sharing an id, unchanged",
       [](json& s) { s["stockMovements"].push_back(movement("e1", "entry", 4, json::array({line("p1", 1, cost(7))}))); }, same,
       std::nullopt},
      {"stored movements sharing an id, the second changed",
       [](json& s) { s["stockMovements"].push_back(movement("e1", "entry", 4, json::array({line("p1", 1, cost(7))}))); },
       [](json& s) { s["stockMovements"][3]["lines"][0]["quantity"] = 2; },
       "Un mouvement historique est immuable ; ajoutez une correction motivée"},
      {"stored movements sharing an id, one dropped",
       [](json& s) { s["stockMovements"].push_back(movement("e1", "entry", 4, json::array({line("p1", 1, cost(7))}))); },
       [](json& s) { s["stockMovements"].erase(3); }, "Un mouvement historique ne peut être supprimé"},
      {"stored movements sharing an id, a third added",
       [](json& s) { s["stockMovements"].push_back(movement("e1", "entry", 4, json::array({line("p1", 1, cost(7))}))); },
       [](json& s) { s["stockMovements"].push_back(s["stockMovements"][3]); }, "Identifiant de mouvement en double : « e1 »"},
      {"stored invoices sharing an id, unchanged",
       [sale](json& s) { sale(s); s["docs"].push_back(invoice("FAC-1", "i2", "S3")); }, same, std::nullopt},
      {"stored invoices sharing an id, the second changed",
       [sale](json& s) { sale(s); s["docs"].push_back(invoice("FAC-1", "i2", "S3")); },
       [](json& s) { s["docs"][2]["totals"]["total"] = 1; }, "Document validé immuable ; utilisez un avoir"},
      {"stored invoices sharing an id, one dropped",
       [sale](json& s) { sale(s); s["docs"].push_back(invoice("FAC-1", "i2", "S3")); }, [](json& s) { s["docs"].erase(2); },
       "Un document validé ne peut pas être supprimé par une écriture ordinaire"},
      {"a stored invoice sharing its uuid with a draft, unchanged", [](json& s) { s["docs"][1]["uuid"] = "i1"; }, same,
       std::nullopt},
      {"a stored invoice sharing its uuid with a draft, the draft edited", [](json& s) { s["docs"][1]["uuid"] = "i1"; },
       [](json& s) { s["docs"][1]["lines"] = json::array({{{"qty", 1}}}); }, std::nullopt},
      {"a stored invoice sharing its uuid with a draft, the invoice changed", [](json& s) { s["docs"][1]["uuid"] = "i1"; },
       [](json& s) { s["docs"][0]["totals"]["total"] = 1; }, "Document validé immuable ; utilisez un avoir"},
      {"a stored invoice sharing its uuid with a draft, the draft given the invoice's number",
       [](json& s) { s["docs"][1]["uuid"] = "i1"; }, [](json& s) { s["docs"][1]["id"] = "FAC-1"; },
       "Identifiant de document en double : « FAC-1 »"},
      {"stored invoices without uuid sharing an id, both given the same uuid",
       [](json& s) { s["docs"][0].erase("uuid"); s["docs"].push_back(s["docs"][0]); },
       [](json& s) { s["docs"][0]["uuid"] = "u1"; s["docs"][2]["uuid"] = "u1"; }, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json stored = invoiced_company();
    // The stored copy is shaped first and incoming is copied from it afterwards. An oddity planted
    // by row.stored is therefore present in both, and only row.change counts as an edit.
    row.stored(stored);
    json incoming = stored;
    row.change(incoming);
    EXPECT_EQ(economics_save_guard(stored, incoming, true), row.refusal);
  }
}

// Two ordinary saves once removed a validated invoice: the first turned it
// into a draft under the draft's uuid, the second left the draft out.
TEST(EconomicsGuard, AValidatedInvoiceSurvivesTheTwoSaveDeletion) {
  const json stored = invoiced_company();
  json first = stored;
  // The stored draft's uuid d2 now carries the invoice's number, and uuid i1 is gone. Matching by
  // uuid alone would see just a renumbered draft here, so the guard must look the number up as
  // well.
  first["docs"] = json::array({draft("FAC-1", "d2")});
  EXPECT_EQ(economics_save_guard(stored, first, true), "Le document validé « FAC-1 » ne peut pas changer d’identité");
  // The second save starts from the same stored copy, since the first was refused. The invoice is
  // now plainly absent, and the answer is the one for a removal.
  json second = stored;
  second["docs"] = json::array({draft("BROUILLON-2", "d2")});
  EXPECT_EQ(economics_save_guard(stored, second, true),
            "Un document validé ne peut pas être supprimé par une écriture ordinaire");
}

// Costs are worked out for the movements that are new in this save, and the results are read back
// from incoming. A sale takes the current average, a return goes back at the cost its sale left
// at, and a movement that names another in reverses takes the cost of the line it undoes.
TEST(EconomicsGuard, NewMovementsGetTheHostsCosts) {
  const json stored = stocked_company();
  json incoming = stored;
  // The page's own costs are discarded.
  incoming["stockMovements"].push_back(sale_movement("S1", "FAC-1", 1));
  // The 99 must not survive. The return names sale S1, itself new in this save, so the cost of
  // that sale has to be settled before the return can use it.
  json reversal = movement("return:S1", "reversal", 5, json::array({line("p1", 5, cost(99))}));
  reversal["saleId"] = "S1";
  incoming["stockMovements"].push_back(reversal);
  json undo_exit = movement("reverse:x1", "reversal", 6, json::array({line("p1", 5)}));
  undo_exit["reverses"] = "x1";
  undo_exit["saleId"] = "";
  incoming["stockMovements"].push_back(undo_exit);
  incoming["stockMovements"].push_back(movement("e3", "entry", 7, json::array({line("p1", 1)})));
  // This exit has neither lines nor a stockOrder. The guard accepts it and writes an empty lines
  // array, as the last check shows.
  incoming["stockMovements"].push_back({{"id", "x2"}, {"kind", "exit"}});
  ASSERT_EQ(economics_save_guard(stored, incoming, true), std::nullopt);

  const json pmp = {{"amount", 6.5}, {"status", "actual"}, {"source", "pmp"}, {"currency", "TND"}};
  // This refers into incoming, where the stored movements keep indices 0 to 2 and the appended
  // ones follow at 3 to 7 in the order they were pushed.
  const json& written = incoming["stockMovements"];
  EXPECT_EQ(written[3]["lines"][0]["cost"], pmp);
  EXPECT_EQ(written[4]["lines"][0]["cost"], pmp);  // back at the cost it left
  EXPECT_EQ(written[5]["lines"][0]["cost"], cost(6.5, "pmp"));  // the reversed line's own cost
  // An entry sent without a cost is recorded as unknown with a null amount. It is not costed at 0,
  // and it is not given the average either.
  EXPECT_EQ(written[6]["lines"][0]["cost"],
            json({{"amount", nullptr}, {"status", "unknown"}, {"source", "unknown"}, {"reason", "missing"}}));
  EXPECT_EQ(written[7]["lines"], json::array());
}

TEST(EconomicsGuard, AWholeNumberCostSavesAgainAfterThePageWroteIt) {
  json stored = stocked_company();
  // Two entries of 10 at 5 average (50 + 50) / 20 = 5, a whole number. The 6.5 of stocked_company
  // would not reach this case.
  stored["stockMovements"] = json::array({movement("e1", "entry", 1, json::array({line("p1", 10, cost(5))})),
                                          movement("e2", "entry", 2, json::array({line("p1", 10, cost(5))}))});
  json incoming = stored;
  incoming["stockMovements"].push_back(sale_movement("S1", "FAC-1", 1));
  ASSERT_EQ(economics_save_guard(stored, incoming, true), std::nullopt);
  const json& amount = incoming["stockMovements"][2]["lines"][0]["cost"]["amount"];
  // The kind needs a check of its own, because nlohmann::json holds 5 and 5.0 equal and the
  // comparison with 5 below would pass for both.
  EXPECT_TRUE(amount.is_number_integer()) << amount.dump();
  EXPECT_EQ(amount, 5);

  // What the page writes back: JSON.stringify has no floating-point 5.0.
  const json saved = incoming;
  // In the text a double 5 is written as 5.0 and read back as a double, while the integer cost of
  // the sale stays an integer. The sale now counts as a stored movement, so the second save passes
  // only if its amount has kept its kind.
  json again = json::parse(saved.dump());
  EXPECT_EQ(economics_save_guard(saved, again, true), std::nullopt);
}

TEST(EconomicsGuard, ProductsGetDefaultEconomicsAndNoCostWhenCreatedWhileHidden) {
  const json stored = stocked_company();
  json incoming = stored;
  // The company turns to EUR so that a currency filled in by default can be told apart from the
  // TND of the stored economics.
  incoming["company"]["currency"] = "EUR";
  incoming["products"][0].erase("economics");
  incoming["products"][0]["purchasePrice"] = 4.2;
  // p2 does not exist in the stored copy, and it arrives with costs both on the product and inside
  // economics.
  incoming["products"].push_back({{"uuid", "p2"}, {"purchasePrice", 7}, {"economics", {{"purchasePrice", 7}, {"manualCost", 6}}}});
  // The copy is taken before the first call, because the guard fills economics into incoming and
  // the hidden run must start from what was sent.
  json hidden = incoming;
  ASSERT_EQ(economics_save_guard(stored, incoming, true), std::nullopt);
  // The missing economics are rebuilt from the product's own purchasePrice of 4.2 and the
  // company's new currency, with the remaining fields at their defaults.
  EXPECT_EQ(incoming["products"][0]["economics"],
            json({{"purchasePrice", 4.2}, {"manualCost", nullptr}, {"basis", "net"}, {"status", "actual"}, {"currency", "EUR"}}));
  EXPECT_EQ(incoming["products"][1]["economics"]["manualCost"], 6);

  // While hidden, the stored costs come back and a new product carries none.
  ASSERT_EQ(economics_save_guard(stored, hidden, false), std::nullopt);
  // The new price of 4.2 and the erased economics are both undone, and the stored currency TND
  // comes back with them.
  EXPECT_EQ(hidden["products"][0], screw());
  // The price keys stay in place with null instead of disappearing, so the 7 and the 6 that were
  // sent do not get through.
  EXPECT_EQ(hidden["products"][1],
            json({{"uuid", "p2"}, {"purchasePrice", nullptr},
                  {"economics", {{"purchasePrice", nullptr}, {"manualCost", nullptr}, {"basis", "net"}, {"status", "actual"}, {"currency", "EUR"}}}}));
}

// The cost of sales on a document comes from the movement of its sale, which the same call has to
// cost first. The page claims 1 for that movement, so an invoice line at 6.5 shows that the host's
// figure was used.
TEST(EconomicsGuard, TheCostOfSalesIsFrozenByTheSaveThatValidates) {
  const json stored = stocked_company();
  json incoming = stored;
  json sold = invoice("FAC-1", "i1", "S1");
  sold["economics"] = {{"forged", true}};
  incoming["docs"].push_back(sold);
  incoming["stockMovements"].push_back(sale_movement("S1", "FAC-1", 1));
  // A credit note of 2 of the invoice's line, validated in the same save, before its invoice in the list.
  json credit = {{"id", "AV-1"}, {"uuid", "c1"}, {"type", "credit"}, {"status", "validated"}, {"creditOf", "FAC-1"},
                 {"creditMode", "return"}, {"saleId", "S1"}, {"currency", "TND"}, {"taxSettings", {{"vat", false}}},
                 {"lines", json::array({{{"lineId", "cl1"}, {"sourceLineId", "l1"}, {"productId", "p1"}, {"qty", 2}, {"price", 10}}})}};
  // Placing the credit note first shifts the quote to docs[1] and the invoice to docs[2]. The
  // credit note now precedes the invoice whose cost it takes over, so working strictly down the
  // list would not be enough.
  incoming["docs"].insert(incoming["docs"].begin(), credit);
  incoming["docs"][1]["economics"] = {{"forged", true}};  // a draft keeps none
  ASSERT_EQ(economics_save_guard(stored, incoming, true), std::nullopt);

  const json& invoice_economics = incoming["docs"][2]["economics"];
  EXPECT_EQ(invoice_economics["version"], 1);
  EXPECT_EQ(invoice_economics["saleId"], "S1");
  // The capture time equals the invoice's createdAt and not the moment of the save, which makes
  // the result repeatable.
  EXPECT_EQ(invoice_economics["capturedAt"], "2024-05-14T10:00:00.000Z");
  const json& row = invoice_economics["lines"][0];
  EXPECT_EQ(row["cost"]["amount"], 6.5);
  // The line sells 5 units, so its cost is 5 * 6.5 = 32.5, its revenue 5 * 10 = 50, and its margin
  // the difference of 17.5.
  EXPECT_EQ(row["costTotal"], 32.5);
  EXPECT_EQ(row["revenue"], 50);
  EXPECT_EQ(row["margin"], 17.5);
  EXPECT_EQ(row["movementId"], "sale:S1");
  EXPECT_FALSE(incoming["docs"][1].contains("economics"));

  const json& credited = incoming["docs"][0]["economics"]["lines"][0];
  EXPECT_EQ(credited["cost"]["amount"], 6.5);
  // Two of the five units are credited: 2 * 6.5 = 13 against a revenue of 2 * 10 = 20 leaves 7.
  // The amounts stay positive although the document is a credit note.
  EXPECT_EQ(credited["costTotal"], 13);
  EXPECT_EQ(credited["margin"], 7);

  // Later saves keep what this save froze, whatever the page sends.
  const json saved = incoming;
  json later = saved;
  later["docs"][2]["economics"]["lines"][0]["costTotal"] = 1;
  // A changed cost of sales is not refused, unlike changed totals. The save passes and the stored
  // values are written over the ones that were sent.
  ASSERT_EQ(economics_save_guard(saved, later, true), std::nullopt);
  EXPECT_EQ(later["docs"][2]["economics"], saved["docs"][2]["economics"]);
  // The guard has just put the economics back, so they are erased here to cover the other case: a
  // save that leaves them out while costs are hidden.
  later["docs"][2].erase("economics");
  ASSERT_EQ(economics_save_guard(saved, later, false), std::nullopt);
  EXPECT_EQ(later["docs"][2]["economics"], saved["docs"][2]["economics"]);
}

// A stored file can hold two validated invoices that one incoming document
// twins, one by number and one by uuid: each keeps its cost of sales in
// stored order, so the last one's stands, whatever the page sent.
TEST(EconomicsGuard, ADocumentTwinOfTwoStoredInvoicesKeepsTheLastOnesCostOfSales) {
  // The two values differ only in from, which names the stored invoice each belongs to, so a
  // mix-up shows in the comparison.
  const json first = {{"forged", false}, {"from", "FAC-1"}};
  const json second = {{"forged", false}, {"from", "FAC-2"}};
  json stored = stocked_company();
  stored["docs"] = json::array({invoice("FAC-1", "i1", "S1"), invoice("FAC-2", "u2", "S1"), draft("FAC-1", "u2")});
  stored["docs"][0]["economics"] = first;
  stored["docs"][1]["economics"] = second;
  // The economics sent for docs[0] are varied over the expected value, the other invoice's value
  // and none at all, for which the null stands. The outcome has to be the same in each case.
  for (const json& sent : {second, first, json()}) {
    SCOPED_TRACE(sent.dump());
    json incoming = stored;
    // docs[0] matches the first stored invoice by its number FAC-1 and the second by its uuid u2.
    // Restoring in stored order gives it first and then second, so second is what remains.
    incoming["docs"] = json::array({invoice("FAC-1", "u2", "S1"), invoice("FAC-2", "u2", "S1")});
    incoming["docs"][1]["economics"] = second;
    if (!sent.is_null()) incoming["docs"][0]["economics"] = sent;
    ASSERT_EQ(economics_save_guard(stored, incoming, true), std::nullopt);
    EXPECT_EQ(incoming["docs"][0]["economics"], second);
    EXPECT_EQ(incoming["docs"][1]["economics"], second);
  }
}

TEST(EconomicsGuard, ACommercialCreditNoteCarriesNoCost) {
  json stored = stocked_company();
  json sold = invoice("FAC-1", "i1", "S1");
  stored["docs"].push_back(sold);
  // The sale is already stored with a cost of 6.5, so the zero cost expected below does not come
  // from a sale without a known cost.
  stored["stockMovements"].push_back(sale_movement("S1", "FAC-1", 6.5));
  json incoming = stored;
  // The credit line names neither a product nor a source line, just a label and a price. Nothing
  // is taken back at cost, so the whole revenue of 1 * 5 becomes margin.
  incoming["docs"].push_back({{"id", "AV-1"}, {"uuid", "c1"}, {"type", "credit"}, {"status", "validated"}, {"creditOf", "FAC-1"},
                              {"creditMode", "commercial"}, {"currency", "TND"},
                              {"lines", json::array({{{"lineId", "cl1"}, {"product", "Remise"}, {"qty", 1}, {"price", 5}}})}});
  ASSERT_EQ(economics_save_guard(stored, incoming, true), std::nullopt);
  const json& row = incoming["docs"][2]["economics"]["lines"][0];
  EXPECT_EQ(row["costTotal"], 0);
  EXPECT_EQ(row["movementId"], "");
  EXPECT_EQ(row["revenue"], 5);
  EXPECT_EQ(row["margin"], 5);
  // The invoice was validated in the stored copy without economics: it keeps none.
  EXPECT_FALSE(incoming["docs"][1].contains("economics"));
}

}  // namespace
}  // namespace ondrix
