/*
 * Checks the guard that compares an incoming company with the stored one before a save and answers
 * with the first problem found, or with none. Small builders make a valid withholding, document
 * and company, and each test alters one detail to see which message it brings. Withholdings and
 * TEJ archives are judged against their stored counterparts, whereas issued documents are judged
 * on their own content, even in a first save. The withholding rows also go through the path for a
 * save of changes, which must give the same answers.
 */
#include "lib/store/fiscal_guard.h"

#include "support/carried_records.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

// The amount is a double, so netPaid is stored as a floating-point number even when the caller
// passes 950. The guard tells number kinds apart, which makes this matter.
json withholding(const char* status, double net_paid = 950) {
  return {{"id", "rs-1"},           {"status", status},   {"certificateNumber", "RS-2024-0001"},
          {"netPaid", net_paid},    {"totalWithheld", 15}, {"tej", {{"status", "exported"}}},
          {"beneficiarySnapshot", {{"name", "Société Ben Ammar"}}}};
}

// The total is written three times: on the document, in its totals and in the frozen snapshot's
// totals. A test that wants one disagreement must change the right copies. The parameters total
// and decimals are json, so that text, null or a float can be passed too.
json issued(json total, json decimals = 3, const char* type = "invoice") {
  json totals = {{"ht", 10}, {"total", total}};
  return {{"id", "FAC-1"},
          {"type", type},
          {"status", "validated"},
          {"currency", "TND"},
          {"total", total},
          {"totals", totals},
          {"fiscalSnapshot", {{"version", 2}, {"currency", {{"currency", "TND"}, {"decimals", decimals}}}, {"totals", totals}}}};
}

// Passing null for the archives leaves tejExports without a list, which the guard treats as the
// removal of the stored archives.
json company(json withholdings, json archives, json docs) {
  return {{"withholdings", std::move(withholdings)},
          {"fiscal", {{"tejExports", std::move(archives)}}},
          {"docs", std::move(docs)}};
}

TEST(FiscalGuard, ValidatedCertificatesAndArchivesStayAsTheyWere) {
  const json archive = {{"id", "tej-2024-05"}, {"xml", "<DeclarationsRS/>"}, {"submitted", false}};
  // Both stored withholdings carry the id rs-1, one ready and one draft. The ready one is
  // protected, while the draft may disappear: several accepted rows below leave it out.
  const json stored = company(json::array({withholding("ready"), withholding("draft")}), json::array({archive}), json::array());
  // The tej block and the attachment id may change after validation, since they follow the
  // certificate up without altering what it states.
  json followed_up = withholding("ready");
  followed_up["tej"] = {{"status", "submitted"}, {"reference", "TEJ-998"}};
  followed_up["certificateAttachmentId"] = std::string(64, 'a');
  json submitted = archive;
  submitted["submitted"] = true;
  // The stored record has no publicPayer key, so this shows that adding a protected key counts as
  // a change, just as editing one does.
  json added_key = withholding("ready");
  added_key["publicPayer"] = false;
  // A new id makes this a separate record, which is how a correction can be saved beside the
  // validated one.
  json corrected = withholding("draft");
  corrected["id"] = "rs-2";

  struct Row {
    const char* name;
    json incoming;
    // An empty Problem means that the save is accepted.
    Problem refusal;
  };
  // Archives are matched by id, not by position: the row with tej-2024-06 placed first still
  // passes. Unlike a withholding, an archive has no part that may be updated, so even its
  // submitted flag is frozen.
  const Row rows[] = {
      {"TEJ follow-up and attachment", company(json::array({followed_up}), json::array({archive}), json::array()), std::nullopt},
      {"a corrected copy beside the record", company(json::array({withholding("ready"), corrected}), json::array({archive}), json::array()), std::nullopt},
      {"a second archive, in another order",
       company(json::array({withholding("ready")}), json::array({{{"id", "tej-2024-06"}}, archive}), json::array()), std::nullopt},
      {"no withholdings at all", company(json::array(), json::array({archive}), json::array()),
       "Une retenue validée ne peut pas être supprimée"},
      {"only the draft kept", company(json::array({corrected}), json::array({archive}), json::array()),
       "Une retenue validée ne peut pas être supprimée"},
      {"back to draft", company(json::array({withholding("draft")}), json::array({archive}), json::array()),
       "Retenue validée immuable ; préparez une correction distincte"},
      {"another net paid", company(json::array({withholding("ready", 951)}), json::array({archive}), json::array()),
       "Retenue validée immuable ; préparez une correction distincte"},
      {"a protected key added", company(json::array({added_key}), json::array({archive}), json::array()),
       "Retenue validée immuable ; préparez une correction distincte"},
      {"a whole number written as a float", company(json::array({withholding("ready", 950.0)}), json::array({archive}), json::array()),
       std::nullopt},
      {"an archive marked submitted", company(json::array({withholding("ready")}), json::array({submitted}), json::array()),
       "Archive XML TEJ immuable"},
      {"no archives", company(json::array({withholding("ready")}), nullptr, json::array()), "Archive XML TEJ immuable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fiscal_save_guard(stored, row.incoming), row.refusal);
  }
  // Both stored numbers are floating point: 950 written as an integer is another value.
  json as_integer = company(json::array({withholding("ready")}), json::array({archive}), json::array());
  as_integer["withholdings"][0]["netPaid"] = 950;
  EXPECT_EQ(fiscal_save_guard(stored, as_integer), "Retenue validée immuable ; préparez une correction distincte");
}

// Withholdings of one id pair with the stored ones in order, k-th with k-th:
// a file that holds two of one id saves again as it is, and a save may not
// add a second one under an id that another already uses.
TEST(FiscalGuard, WithholdingsOfOneIdPairInOrderAndNoneIsAddedUnderATakenId) {
  // This keeps the id rs-1 but has its own amount and certificate number, so swapping it with the
  // first record shows up as a change.
  json second = withholding("ready", 420);
  second["certificateNumber"] = "RS-2024-0002";
  json draft_copy = withholding("draft");
  json other = withholding("ready", 300);
  other["id"] = "rs-3";
  json other_changed = other;
  other_changed["netPaid"] = 301;
  json other_draft = other;
  other_draft["status"] = "draft";
  json unnamed = withholding("draft");
  unnamed["id"] = "";
  // Starting from an empty array makes list({}) hold [] and not null, so the "nothing left" row
  // tests a list that was emptied.
  auto list = [](std::initializer_list<json> records) {
    json withholdings = json::array();
    for (const json& record : records) withholdings.push_back(record);
    return company(std::move(withholdings), json::array(), json::array());
  };
  const json one_ready = list({withholding("ready")});
  const json two_ready = list({withholding("ready"), second});

  struct Row {
    const char* name;
    // Without a stored company the row is a first save, where two records of one id are both new
    // and the second is refused.
    std::optional<json> stored;
    json incoming;
    Problem refusal;
  };
  // Pairing explains the less obvious messages. With [950] stored and [420, 950] incoming under
  // rs-1, the 420 record pairs with the stored 950 and is refused as changed, before the duplicate
  // is reported. Changes and removals are reported in stored order: if rs-1 is gone and rs-3 is
  // altered, the removal of rs-1 answers. Duplicates are reported in incoming order: in rs-1,
  // rs-3, rs-3, rs-1 the first id to repeat is rs-3.
  const Row rows[] = {
      {"a second ready withholding under a taken id", one_ready, list({withholding("ready"), second}),
       "Identifiant de retenue en double : « rs-1 »"},
      {"a draft under a taken id", one_ready, list({withholding("ready"), draft_copy}),
       "Identifiant de retenue en double : « rs-1 »"},
      {"the added one first", one_ready, list({second, withholding("ready")}),
       "Retenue validée immuable ; préparez une correction distincte"},
      {"two of one id in a first save", std::nullopt, list({withholding("draft"), second}),
       "Identifiant de retenue en double : « rs-1 »"},
      {"two without an id", one_ready, list({withholding("ready"), unnamed, unnamed}), std::nullopt},
      {"another id beside", one_ready, list({withholding("ready"), other}), std::nullopt},
      {"a stored pair sent back as it is", two_ready, two_ready, std::nullopt},
      {"a stored pair with a third added", two_ready, list({withholding("ready"), second, draft_copy}),
       "Identifiant de retenue en double : « rs-1 »"},
      {"the second of a stored pair changed", two_ready, list({withholding("ready"), withholding("ready", 421)}),
       "Retenue validée immuable ; préparez une correction distincte"},
      {"a stored pair swapped", two_ready, list({second, withholding("ready")}),
       "Retenue validée immuable ; préparez une correction distincte"},
      {"the second of a stored pair removed", two_ready, one_ready, "Une retenue validée ne peut pas être supprimée"},
      {"a change before a removal", list({withholding("ready"), other}), list({withholding("ready", 951)}),
       "Retenue validée immuable ; préparez une correction distincte"},
      {"a removal before a change", list({withholding("ready"), other}), list({other_changed}),
       "Une retenue validée ne peut pas être supprimée"},
      {"nothing left", list({withholding("draft"), other}), list({}), "Une retenue validée ne peut pas être supprimée"},
      {"two ids taken again, the later one first", list({withholding("ready"), other}),
       list({withholding("ready"), other, other_draft, draft_copy}),
       "Identifiant de retenue en double : « rs-3 »"},
  };
  // As a save of changes judged from the ids held with the stored copy,
  // made at the first save and read again at the next, each gets the same.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fiscal_save_guard(row.stored, row.incoming), row.refusal);
    // A save of changes needs a stored copy to differ from, so first saves stop here.
    if (!row.stored) continue;
    const auto [stored, incoming, changes] = testing::as_changes(*row.stored, row.incoming, "withholdings");
    const KeptRecords kept(stored, incoming, changes);
    // Made anew for each row, so ids indexed for one company cannot leak into the next, yet kept
    // across the two passes below.
    HeldIndexes held;
    for (int save = 0; save < 2; ++save) EXPECT_EQ(fiscal_save_guard(stored, incoming, kept, &held), row.refusal);
  }
}

TEST(FiscalGuard, AnIssuedDocumentAgreesWithItsFrozenSnapshot) {
  json other_currency = issued(12.346);
  other_currency["currency"] = "EUR";
  json other_totals = issued(12.346);
  other_totals["totals"]["ht"] = 11;
  // Both inner totals are lowered to 10 together, so the document and its snapshot still agree and
  // the one mismatch left is 10.001 against 10.
  json inner_differs = issued(10.001);
  inner_differs["totals"]["total"] = 10;
  inner_differs["fiscalSnapshot"]["totals"]["total"] = 10;
  // This and the next two documents carry 12.3456, which would be refused for its fourth decimal
  // in TND. Their acceptance shows that the guard passes over drafts, documents without a snapshot
  // and a version that is not the integer 2.
  json draft = issued(12.3456);
  draft["status"] = "draft";
  json no_snapshot = issued(12.3456);
  no_snapshot.erase("fiscalSnapshot");
  json version_as_float = issued(12.3456);
  version_as_float["fiscalSnapshot"]["version"] = 2.0;
  json not_a_record = json::array({1, 2});

  struct Row {
    const char* name;
    json document;
    Problem refusal;
  };
  // The number of decimals comes from the frozen snapshot: 3 accepts 12.346 and refuses 12.3456,
  // while 0 accepts 1500 and refuses 1500.5. It must itself be an integer in range, so 4, -1, 3.0
  // and null are refused before they can be used. A null total is an error on an invoice but
  // allowed on a delivery note, which may carry no prices.
  const Row rows[] = {
      {"three decimals in TND", issued(12.346), std::nullopt},
      {"four decimals in TND", issued(12.3456), "Total incompatible avec la précision de la devise"},
      {"no decimals allowed", issued(1500.5, 0), "Total incompatible avec la précision de la devise"},
      {"whole amount without decimals", issued(1500, 0), std::nullopt},
      {"negative total", issued(-1), "Montant fiscal invalide"},
      {"total as text", issued("12"), "Montant fiscal invalide"},
      {"invoice without total", issued(nullptr), "Montant fiscal invalide"},
      {"delivery note without prices", issued(nullptr, 3, "delivery"), std::nullopt},
      {"inner total differs", inner_differs, "Total fiscal incohérent"},
      {"snapshot in another currency", other_currency, "Instantané fiscal incohérent"},
      {"snapshot totals differ", other_totals, "Instantané fiscal incohérent"},
      {"four decimals", issued(12.346, 4), "Précision monétaire invalide"},
      {"decimals as a float", issued(12.346, 3.0), "Précision monétaire invalide"},
      {"decimals negative", issued(12.346, -1), "Précision monétaire invalide"},
      {"decimals missing", issued(12.346, nullptr), "Précision monétaire invalide"},
      {"draft", draft, std::nullopt},
      {"no fiscal snapshot", no_snapshot, std::nullopt},
      {"version 2 as a float", version_as_float, std::nullopt},
      {"not an object", not_a_record, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json incoming = company(json::array(), json::array(), json::array({row.document}));
    EXPECT_EQ(fiscal_save_guard(std::nullopt, incoming), row.refusal);
    // A stored null counts as nothing stored, just like the empty optional.
    EXPECT_EQ(fiscal_save_guard(json(nullptr), incoming), row.refusal);
  }
  // An incoming value that is not an object holds no records to judge, so the guard reports no
  // problem.
  EXPECT_EQ(fiscal_save_guard(std::nullopt, json("not a snapshot")), std::nullopt);
}

// In a company of thousands, the first document refused in list order answers.
TEST(FiscalGuard, TheFirstRefusedDocumentInOrderAnswersInALargeCompany) {
  json docs = json::array();
  for (int i = 0; i < 3000; ++i) docs.push_back(issued(12.346));
  // The two faults swap places between the passes, so a guard that favoured one kind of fault, or
  // reported whichever it happened to find first, would fail one of them.
  for (const bool negative_first : {true, false}) {
    SCOPED_TRACE(negative_first ? "negative total first" : "four decimals first");
    json incoming = company(json::array(), json::array(), docs);
    // In both passes the document at 1201 must answer, whichever fault it holds, and the one at
    // 2601 must stay unreported.
    incoming["docs"][negative_first ? 1201 : 2601] = issued(-1);
    incoming["docs"][negative_first ? 2601 : 1201] = issued(12.3456);
    EXPECT_EQ(fiscal_save_guard(std::nullopt, incoming),
              negative_first ? "Montant fiscal invalide" : "Total incompatible avec la précision de la devise");
  }
}

}  // namespace
}  // namespace ondrix
