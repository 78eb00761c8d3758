#include "cost_access/cost_access.h"
#include "lib/app/save_pipeline.h"
#include "lib/base/app_identity.h"
#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "lib/files/local_json.h"
#include "lib/json/json_equal.h"
#include "lib/store/snapshot_changes.h"
#include "lib/store/snapshot_store.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"
#include "support/page_changes.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace ondrix::testing {
namespace {

using nlohmann::json;
using Edit = std::function<json(json)>;

constexpr const char* kRevisionChanged =
    "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.";

// --- The page's side of a changes-save ---

json& with_uuid(json& list, const std::string& uuid) {
  for (json& record : list) {
    if (record.value("uuid", json()) == uuid) return record;
  }
  throw std::out_of_range("no record " + uuid);
}

constexpr const char* kPageTime = "2026-03-01T10:00:00.000Z";

// What a changes-save answered besides the cost access and the stamp that
// replaces the page's time: a set key by its name, a record as
// "collection:uuid".
std::vector<std::string> answered(const json& answer, const json& changes) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : answer["snapshot"].items()) {
    if (key == "costAccess" || key == "savedAt") continue;
    if (!changes["collections"].contains(key)) entries.push_back(key);
    else for (const json& record : value) entries.push_back(key + ":" + record["uuid"].get<std::string>());
  }
  return entries;
}

// --- A company as the page builds it ---

json cost(double amount) { return {{"amount", amount}, {"status", "actual"}, {"source", "entry"}, {"currency", "TND"}}; }

json movement(const std::string& id, const char* kind, int order, json line) {
  return {{"id", id}, {"uuid", id}, {"kind", kind}, {"stockOrder", order}, {"lines", json::array({std::move(line)})}};
}

json stock_line(double quantity, json line_cost = nullptr) {
  json line = {{"productId", "p1"}, {"quantity", quantity}};
  if (!line_cost.is_null()) line["cost"] = std::move(line_cost);
  return line;
}

json draft(const char* uuid) {
  return {{"id", std::string("BROUILLON-") + uuid}, {"uuid", uuid}, {"type", "invoice"}, {"status", "draft"},
          {"currency", "TND"},
          {"lines", json::array({{{"lineId", "l1"}, {"productId", "p1"}, {"product", "Vis"}, {"qty", 5}, {"price", 10}}})}};
}

// The draft of that uuid validated as an invoice, with its stock sale.
json validate(json snapshot, const char* uuid, const char* number, const char* sale, json page_cost) {
  json& invoice = with_uuid(snapshot["docs"], uuid);
  invoice["id"] = number;
  invoice["status"] = "validated";
  invoice["saleId"] = sale;
  invoice["createdAt"] = "2024-05-14T10:00:00.000Z";
  invoice["taxSettings"] = {{"vat", false}, {"fodec", false}};
  invoice["totals"] = {{"total", 50}};
  json sold = movement(std::string("sale:") + sale, "sale", 10 + static_cast<int>(snapshot["stockMovements"].size()),
                       stock_line(-5, std::move(page_cost)));
  sold["saleId"] = sale;
  sold["documentId"] = number;
  snapshot["stockMovements"].push_back(std::move(sold));
  return snapshot;
}

// Ten screws bought at 5, ten at 8.
json first_company(int schema) {
  return {{"schemaVersion", schema},
          {"lang", "fr"},
          {"company", {{"name", "Atelier Ben Salah"}, {"currency", "TND"}}},
          {"clients", json::array({{{"uuid", "c1"}, {"id", "CL-1"}, {"name", "Société Nour"}}})},
          {"products", json::array({{{"uuid", "p1"}, {"name", "Vis"}, {"trackStock", true}, {"purchasePrice", 4},
                                     {"economics", {{"purchasePrice", 4}, {"manualCost", nullptr}, {"basis", "net"},
                                                    {"status", "actual"}, {"currency", "TND"}}}}})},
          {"stockMovements", json::array({movement("e1", "entry", 1, stock_line(10, cost(5))),
                                          movement("e2", "entry", 2, stock_line(10, cost(8)))})},
          {"docs", json::array()},
          {"payments", json::array()},
          {"withholdings", json::array()}};
}

// --- Two stores, one saved whole, one by changes ---

// Both stores stamp the same instants: one second later at every save.
SnapshotStore::Clock one_second_apart() {
  return [now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))]() mutable {
    return now += std::chrono::seconds(1);
  };
}

// The page's copy after a restore: what it sent, with the stamps answered.
json restored_copy(json sent, const json& answer) {
  sent.update(answer);
  return sent;
}

// One store as the page drives it, in a data home of its own, with the
// page's copy of the company.
struct Side {
  explicit Side(std::filesystem::path data_home) : home(std::move(data_home)) {}
  // Every call of the store finds its folder through the data home.
  void enter() const { ::setenv("XDG_DATA_HOME", home.c_str(), 1); }
  void keep(json copy_now) {
    copy_before = std::move(copy);
    copy = std::move(copy_now);
  }

  std::filesystem::path home;
  FaultyFileSystem fs;
  CostAccess costs{fs};
  SnapshotStore store{fs, costs, application_save_pipeline(), one_second_apart()};
  json copy;         // the company as the page last loaded or saved it
  json copy_before;  // the copy before the last save that was written
};

struct Twins {
  explicit Twins(const std::filesystem::path& home) : whole(home / "whole"), changes(home / "changes") {}
  Side whole;
  Side changes;
};

// Which copy the page edits: its latest, the one before its last save, or
// its latest as if another store of the same revision had written it.
enum class Copy { Latest, OneSaveBehind, OfAnotherSavedAt };

json copy_of(const Side& side, Copy copy) {
  if (copy == Copy::OneSaveBehind) return side.copy_before;
  json latest = side.copy;
  if (copy == Copy::OfAnotherSavedAt) latest["savedAt"] = "2001-01-01T00:00:00+00:00";
  return latest;
}

std::string verdict(const Outcome& outcome) { return outcome.ok() ? "ok" : outcome.error(); }

struct Saved {
  Outcome whole;
  Outcome changes;  // the changes-save, or the whole save the page fell back to
  bool fell_back;
  json sent;  // the changes
};

class SnapshotChangesTest : public LocalFolderTest {
 protected:
  // The store's files, by name.
  static std::map<std::string, std::optional<std::string>> files(const Side& side) {
    std::map<std::string, std::optional<std::string>> found;
    for (const char* name : {kSnapshotFile, "company.snapshot.bak", kSettlementMigrationCopy}) {
      found[name] = bytes_of(side.home / kIdentifier / name);
    }
    return found;
  }

  // The same next snapshot, edited from the same copy, saved whole on one
  // side and as changes on the other, as the page saves: stale changes fall
  // back to the whole snapshot.
  static Saved save_both(Twins& twins, Copy copy, const Edit& edit) {
    const json next = edit(copy_of(twins.whole, copy));
    twins.whole.enter();
    Outcome whole = twins.whole.store.save(next);
    if (whole.ok()) twins.whole.keep(whole.value()["snapshot"]);

    Side& side = twins.changes;
    const json changes = page_changes(copy_of(side, copy), next, kPageTime);
    side.enter();
    const auto before = files(side);
    Outcome saved = side.store.save_changes(changes);
    const bool fell_back = !saved.ok() && saved.error() == kSnapshotChangesStale;
    if (fell_back) {
      EXPECT_EQ(files(side), before) << "stale changes wrote";
      saved = side.store.save(next);
    }
    if (saved.ok()) side.keep(fell_back ? saved.value()["snapshot"] : merged_copy(copy_of(side, copy), next, saved.value()));
    return {whole, saved, fell_back, changes};
  }

  // The lock opened while the page keeps the copy it loaded with costs hidden.
  static void show_costs(Twins& twins) {
    for (Side* side : {&twins.whole, &twins.changes}) {
      side->enter();
      ASSERT_TRUE(side->costs.command("unlock", "secret-42").ok());
    }
  }

  static void hide_costs(Twins& twins) {
    for (Side* side : {&twins.whole, &twins.changes}) {
      side->enter();
      ASSERT_TRUE(side->costs.command("configure", "secret-42").ok());
      ASSERT_TRUE(side->costs.command("lock", "").ok());
      Outcome loaded = side->store.load();
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      side->copy = loaded.value();
    }
  }
};

// The snapshot a save of changes stands for is made of the stored values and
// the sent ones moved into place, so it holds no more than both; what the
// changes keep of a sent value is the text it was sent as.
TEST(SnapshotWithChanges, TheSentValuesMoveIntoTheSnapshotAndLeaveTheirText) {
  const std::string long_text(4096, 'x');
  const json stored = {{"storageRevision", 3}, {"savedAt", "2026-03-01T10:00:00+00:00"},
                       {"company", {{"legalName", "Atelier"}}},
                       {"docs", json::array({{{"uuid", "d1"}, {"note", "kept"}}})}};
  json changes = {{"base", {{"storageRevision", 3u}, {"savedAt", "2026-03-01T10:00:00+00:00"}}},
                  {"set", {{"company", {{"legalName", long_text}}}}},
                  {"remove", json::array()},
                  {"collections", json::object()}};
  changes["collections"]["docs"] = {{"records", json::array({{{"uuid", "d2"}, {"note", long_text}}})},
                                    {"removed", json::array()},
                                    {"placed", json::array({json::array({"d2", "d1"})})}};
  const json sent_company = changes["set"]["company"];
  const json sent_record = changes["collections"]["docs"]["records"][0];
  const char* company_text = changes["set"]["company"]["legalName"].get_ref<const std::string&>().data();
  const char* record_text = changes["collections"]["docs"]["records"][0]["note"].get_ref<const std::string&>().data();

  const std::optional<json> rebuilt = snapshot_with_changes(stored, changes);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ((*rebuilt)["company"]["legalName"].get_ref<const std::string&>().data(), company_text);
  EXPECT_EQ((*rebuilt)["docs"][1]["note"].get_ref<const std::string&>().data(), record_text);
  EXPECT_EQ((*rebuilt)["docs"][0], stored["docs"][0]);
  EXPECT_EQ(changes["set"]["company"], sent_company.dump());
  EXPECT_EQ(changes["collections"]["docs"]["records"][0], json({{"uuid", "d2"}, {"sent", sent_record.dump()}}));
}

// The lists a save of changes carries over whole, which the guards read in
// the incoming snapshot as stored: never one the changes name, set or remove.
TEST(SnapshotWithChanges, OnlyTheListsTheChangesLeaveAloneAreCarriedOverWhole) {
  const CompactText held = compact_text(
      {{"docs", json::array({draft("d1")})}, {"payments", json::array()}, {"notes", json::array()}, {"lang", "fr"}});
  const json none = json::object();
  const json collection = {{"records", json::array()}, {"removed", json::array()}, {"placed", json::array()}};
  const auto changes = [&](json set, json remove, json collections) {
    return json{{"base", json::object()}, {"set", std::move(set)}, {"remove", std::move(remove)},
                {"collections", std::move(collections)}};
  };
  using Lists = std::unordered_set<std::string>;
  const struct {
    const char* name;
    json changes;
    Lists whole;
  } rows[] = {
      {"nothing changed", changes(none, json::array(), none), {"docs", "payments", "notes"}},
      {"a collection named", changes(none, json::array(), {{"docs", collection}}), {"payments", "notes"}},
      {"a list set", changes({{"payments", json::array()}}, json::array(), none), {"docs", "notes"}},
      {"a list removed", changes(none, {"notes"}, none), {"docs", "payments"}},
      {"a value set", changes({{"lang", "ar"}}, json::array(), none), {"docs", "payments", "notes"}},
      {"malformed", changes(none, {"notes"}, {{"notes", collection}}), {}},
      {"no parts", json::object(), {}},
  };
  for (const auto& row : rows) EXPECT_EQ(lists_carried_whole(held, row.changes), row.whole) << row.name;
}

TEST_F(SnapshotChangesTest, SavedAsChangesOrWholeACompanyGetsTheSameVerdictsFilesAndCopies) {
  struct Step {
    const char* name;
    Edit edit;
    std::string verdict = "ok";
    Copy copy = Copy::Latest;
    bool stale = false;
    std::vector<std::string> answered = {};
    bool hide_costs_first = false;
    bool show_costs_first = false;
  };
  const Step steps[] = {
      {.name = "a first company, with no stored version to be based on",
       .edit = [](json) { return first_company(8); },
       .stale = true},
      {.name = "the settlement schema reached: the older snapshot kept once",
       .edit = [](json s) { s["schemaVersion"] = 9; return s; }},
      {.name = "three drafts added",
       .edit = [](json s) { for (const char* uuid : {"d1", "d2", "d3"}) s["docs"].push_back(draft(uuid)); return s; }},
      {.name = "a draft validated with its stock sale: the host's costs come back",
       .edit = [](json s) { return validate(std::move(s), "d1", "FAC-1", "S1", cost(1)); },
       .answered = {"docs:d1", "stockMovements:sale:S1"}},
      {.name = "a contact edited",
       .edit = [](json s) { with_uuid(s["clients"], "c1")["email"] = "contact@nour.tn"; return s; }},
      {.name = "a payment added",
       .edit = [](json s) {
         s["payments"].push_back({{"uuid", "pay-1"}, {"id", "pay-1"}, {"amount", 50}, {"documentId", "FAC-1"}});
         return s;
       }},
      {.name = "a draft removed and another moved first",
       .edit = [](json s) { s["docs"] = json::array({with_uuid(s["docs"], "d3"), with_uuid(s["docs"], "d1")}); return s; }},
      {.name = "a validated invoice rewritten",
       .edit = [](json s) { with_uuid(s["docs"], "d1")["totals"]["total"] = 1; return s; },
       .verdict = "Document validé immuable ; utilisez un avoir"},
      {.name = "an invalid telephone on a contact",
       .edit = [](json s) { with_uuid(s["clients"], "c1")["phone"] = "12"; return s; },
       .verdict = "Saisissez un téléphone valide avec son indicatif pour un numéro international."},
      {.name = "a copy one save behind",
       .edit = [](json s) { s["company"]["name"] = "Atelier Ben Salah et fils"; return s; },
       .verdict = kRevisionChanged,
       .copy = Copy::OneSaveBehind,
       .stale = true},
      {.name = "a copy of the same revision that another store wrote",
       .edit = [](json s) { s["company"]["name"] = "Atelier Ben Salah et fils"; return s; },
       .copy = Copy::OfAnotherSavedAt,
       .stale = true},
      {.name = "a list without uuids sent whole",
       .edit = [](json s) { s["withholdings"].push_back({{"id", "RS-1"}, {"status", "draft"}}); return s; }},
      {.name = "costs hidden: a draft validated, its costs kept out of the answer",
       .edit = [](json s) { return validate(std::move(s), "d3", "FAC-2", "S2", nullptr); },
       .hide_costs_first = true},
      {.name = "costs hidden: a price typed in is dropped",
       .edit = [](json s) { with_uuid(s["products"], "p1")["purchasePrice"] = 1; return s; },
       .answered = {"products:p1"}},
      {.name = "costs shown again before the page loads: only the whole answer brings every record's costs",
       .edit = [](json s) { with_uuid(s["clients"], "c1")["email"] = "compta@nour.tn"; return s; },
       .stale = true,
       .show_costs_first = true},
      {.name = "then changes again, every record of the page seen with its costs",
       .edit = [](json s) { with_uuid(s["clients"], "c1")["name"] = "Société Nour SARL"; return s; }},
  };

  Twins twins(home_);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.hide_costs_first) hide_costs(twins);
    if (step.show_costs_first) show_costs(twins);
    const auto before = files(twins.whole);
    const Saved saved = save_both(twins, step.copy, step.edit);
    EXPECT_EQ(verdict(saved.whole), step.verdict);
    EXPECT_EQ(verdict(saved.changes), verdict(saved.whole));
    EXPECT_EQ(saved.fell_back, step.stale);
    EXPECT_EQ(files(twins.changes), files(twins.whole));
    if (!saved.whole.ok()) {
      EXPECT_EQ(files(twins.whole), before);
    }
    if (!saved.whole.ok() || !saved.changes.ok()) continue;

    for (const char* stamp : {"savedAt", "storageRevision"}) {
      EXPECT_EQ(saved.changes.value()[stamp], saved.whole.value()[stamp]);
    }
    EXPECT_TRUE(json_equal(twins.changes.copy, twins.whole.copy))
        << json::diff(twins.whole.copy, twins.changes.copy).dump();
    if (saved.fell_back) continue;
    EXPECT_EQ(answered(saved.changes.value(), saved.sent), step.answered);
    EXPECT_EQ(saved.changes.value()["snapshot"]["costAccess"], twins.whole.copy["costAccess"]);
  }

  json written = json::parse(*files(twins.changes)[kSnapshotFile]);
  EXPECT_TRUE(files(twins.changes)[kSettlementMigrationCopy].has_value());
  EXPECT_EQ(with_uuid(written["products"], "p1")["purchasePrice"], 4);
  EXPECT_EQ(with_uuid(written["stockMovements"], "sale:S2")["lines"][0]["cost"]["amount"], 6.5);
  EXPECT_TRUE(with_uuid(written["docs"], "d3").contains("economics"));
  EXPECT_TRUE(with_uuid(twins.changes.copy["docs"], "d3").contains("economics"));
}

// The held copy of the stored file is dropped with a failed write, whether
// or not the new file took the name: the next save is judged against the file.
TEST_F(SnapshotChangesTest, AfterAFailedWriteTheNextSaveIsJudgedAgainstTheFile) {
  struct Row {
    const char* name;
    const char* fault;
    std::string next_verdict;
    bool next_stale;
  };
  const Row rows[] = {
      {"the new file never took the name", "rename company.snapshot.tmp", "ok", false},
      {"the new file took the name, the folder was not flushed", "sync_folder", kRevisionChanged, true},
  };
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Twins twins(home_ / std::to_string(run++));
    ASSERT_TRUE(save_both(twins, Copy::Latest, [](json) { return first_company(9); }).changes.ok());
    for (Side* side : {&twins.whole, &twins.changes}) side->fs.fail(row.fault);

    const Saved failed =
        save_both(twins, Copy::Latest, [](json s) { s["docs"].push_back(draft("d1")); return s; });
    EXPECT_TRUE(verdict(failed.whole).starts_with("Validation de la donnée locale impossible : ")) << verdict(failed.whole);
    EXPECT_EQ(verdict(failed.changes), verdict(failed.whole));
    EXPECT_FALSE(failed.fell_back);

    const Saved next = save_both(twins, Copy::Latest, [](json s) { s["docs"].push_back(draft("d2")); return s; });
    EXPECT_EQ(verdict(next.whole), row.next_verdict);
    EXPECT_EQ(verdict(next.changes), verdict(next.whole));
    EXPECT_EQ(next.fell_back, row.next_stale);
    EXPECT_EQ(files(twins.changes), files(twins.whole));
  }
}

// The cases the page and the browser stand-in run too: a store that wrote
// the case's company answers its message as recorded, writes the file the
// case names, or refuses and writes nothing; and the host's tests build what
// the page builds from its copy.
TEST_F(SnapshotChangesTest, TheSharedCasesGetTheirAnswersAndFilesOrTheirRefusals) {
  std::ifstream in(std::string(ONDRIX_SOURCE_DIR) + "/tests/shared/snapshot-changes-cases.json");
  const json table = json::parse(in);
  int run = 0;
  for (const json& row : table["cases"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    const json& company = table["companies"][row["stored"].get<std::string>()];
    Side side(home_ / std::to_string(run++));
    side.enter();
    json first = company;
    first.erase("savedAt");
    first["storageRevision"] = 0;
    Outcome stored = side.store.save(first);
    ASSERT_TRUE(stored.ok()) << stored.error();
    json held = company;
    held["costAccess"] = stored.value()["snapshot"]["costAccess"];
    ASSERT_EQ(stored.value()["snapshot"], held) << "the case's company is not what the store wrote";
    if (row.contains("page")) {
      EXPECT_EQ(page_changes(company, row["page"], table["pageTime"]), row["message"]);
    }

    const std::optional<std::string> before = bytes_of(side.home / kIdentifier / kSnapshotFile);
    Outcome saved = side.store.save_changes(row["message"]);
    const std::optional<std::string> after = bytes_of(side.home / kIdentifier / kSnapshotFile);
    if (row.contains("refusal")) {
      EXPECT_EQ(verdict(saved), row["refusal"]);
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), row["answer"]);
    json written = row.contains("written") ? row["written"] : row["page"];
    for (const char* stamp : {"savedAt", "storageRevision"}) written[stamp] = row["answer"][stamp];
    EXPECT_EQ(json::parse(after.value()), written);

    // The guards over what was written, saved whole, rewrite nothing.
    Outcome again = side.store.save(written);
    ASSERT_TRUE(again.ok()) << again.error();
    json rewritten = again.value()["snapshot"];
    for (const char* key : {"savedAt", "storageRevision", "costAccess"}) {
      rewritten.erase(key);
      written.erase(key);
    }
    EXPECT_EQ(rewritten, written);
  }
}

}  // namespace
}  // namespace ondrix::testing

namespace ondrix::testing {
namespace {

// A restore writes without the guards, so the file it leaves may hold records
// that the next save's guards rewrite although the page did not send them:
// the answer carries those too, and the page's copy stays what a whole save
// would have left.
TEST_F(SnapshotChangesTest, WhatTheGuardsRewroteOfAFileTheyNeverSawIsAnsweredToo) {
  json restored = first_company(10);
  restored["products"][0].erase("economics");
  json stale_draft = draft("d1");
  stale_draft["economics"] = {{"costTotal", 3}};
  restored["docs"].push_back(stale_draft);
  Twins twins(home_);
  for (Side* side : {&twins.whole, &twins.changes}) {
    side->enter();
    Outcome answer = side->store.restore(restored);
    ASSERT_TRUE(answer.ok()) << answer.error();
    side->keep(restored_copy(restored, answer.value()));
  }
  const Edit edit_contact = [](json s) {
    with_uuid(s["clients"], "c1")["email"] = "contact@nour.tn";
    return s;
  };

  Saved first = save_both(twins, Copy::Latest, edit_contact);
  ASSERT_TRUE(first.changes.ok()) << first.changes.error();
  ASSERT_FALSE(first.fell_back);
  EXPECT_EQ(answered(first.changes.value(), first.sent), (std::vector<std::string>{"docs", "products"}));
  EXPECT_EQ(files(twins.changes), files(twins.whole));
  EXPECT_TRUE(json_equal(twins.changes.copy, twins.whole.copy));

  // The file has now been through the guards: nothing more to tell.
  Saved second = save_both(twins, Copy::Latest, [](json s) {
    with_uuid(s["clients"], "c1")["name"] = "Société Nour SARL";
    return s;
  });
  ASSERT_TRUE(second.changes.ok()) << second.changes.error();
  EXPECT_EQ(answered(second.changes.value(), second.sent), std::vector<std::string>{});
  EXPECT_EQ(files(twins.changes), files(twins.whole));
}

}  // namespace
}  // namespace ondrix::testing

namespace ondrix::testing {
namespace {

std::filesystem::path snapshot_of(const Side& side) { return side.home / kIdentifier / kSnapshotFile; }

// How often the side's store has read its snapshot file.
std::size_t reads_of(const Side& side) {
  std::size_t count = 0;
  for (const std::string& step : side.fs.log()) count += step == std::string("read ") + kSnapshotFile;
  return count;
}

// A backup the guards have never seen: the next save rewrites its product
// and its draft although the page sends neither.
json unguarded_backup(json revision) {
  json backup = first_company(10);
  backup["storageRevision"] = std::move(revision);
  backup["products"][0].erase("economics");
  json stale_draft = draft("d1");
  stale_draft["economics"] = {{"costTotal", 3}};
  backup["docs"].push_back(std::move(stale_draft));
  return backup;
}

const Edit kEditContact = [](json s) {
  with_uuid(s["clients"], "c1")["email"] = "contact@nour.tn";
  return s;
};

// The file a restore or a recovery wrote is the store's copy of it: the
// next save of changes reads nothing, yet is judged and written as a whole
// save that read the file again, its guards' rewrites answered; the save
// after it is an ordinary one.
TEST_F(SnapshotChangesTest, ARestoredCompanyIsHeldSoTheNextSaveOfChangesReadsNoFile) {
  struct Row {
    const char* name;
    bool recovering;
  };
  const Row rows[] = {{"a restore over a saved company", false}, {"a recovery of an unreadable file", true}};
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Twins twins(home_ / std::to_string(run++));
    const json backup = unguarded_backup(row.recovering ? 0 : 1);
    for (Side* side : {&twins.whole, &twins.changes}) {
      side->enter();
      if (row.recovering) {
        std::filesystem::create_directories(snapshot_of(*side).parent_path());
        std::ofstream(snapshot_of(*side)) << "{";
      } else {
        ASSERT_TRUE(side->store.save(first_company(9)).ok());
      }
      Outcome answer = row.recovering ? side->store.recover(backup) : side->store.restore(backup);
      ASSERT_TRUE(answer.ok()) << answer.error();
      // As the page reads the answer: from its text.
      side->keep(restored_copy(backup, json::parse(answer.value().dump())));
    }
    // The other side's copy no longer passes for its file, which it reads again.
    const std::filesystem::path other = snapshot_of(twins.whole);
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(other) - std::chrono::hours(1));

    const std::size_t whole_reads = reads_of(twins.whole), held_reads = reads_of(twins.changes);
    const Saved first = save_both(twins, Copy::Latest, kEditContact);
    ASSERT_TRUE(first.changes.ok()) << first.changes.error();
    ASSERT_FALSE(first.fell_back);
    EXPECT_EQ(reads_of(twins.whole), whole_reads + 1);
    EXPECT_EQ(reads_of(twins.changes), held_reads);
    EXPECT_EQ(answered(first.changes.value(), first.sent), (std::vector<std::string>{"docs", "products"}));
    EXPECT_EQ(files(twins.changes), files(twins.whole));
    EXPECT_TRUE(json_equal(twins.changes.copy, twins.whole.copy));

    const Saved second = save_both(twins, Copy::Latest, [](json s) {
      with_uuid(s["clients"], "c1")["name"] = "Société Nour SARL";
      return s;
    });
    ASSERT_TRUE(second.changes.ok()) << second.changes.error();
    EXPECT_EQ(reads_of(twins.changes), held_reads);
    EXPECT_EQ(answered(second.changes.value(), second.sent), std::vector<std::string>{});
    EXPECT_EQ(files(twins.changes), files(twins.whole));
  }
}

// A restore that fails leaves no copy of the backup held: the page, back on
// the company it had, saves it against the file as it stands.
TEST_F(SnapshotChangesTest, ARestoreThatFailsLeavesTheNextSaveJudgedAgainstTheFile) {
  struct Row {
    const char* name;
    const char* fault;
  };
  const Row rows[] = {
      {"the replaced company's copy not written", "rename before-restore-"},
      {"the previous version not kept", "link company.snapshot.json"},
      {"the backup never took the name", "rename company.snapshot.tmp"},
  };
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Twins twins(home_ / std::to_string(run++));
    ASSERT_TRUE(save_both(twins, Copy::Latest, [](json) { return first_company(9); }).changes.ok());
    for (Side* side : {&twins.whole, &twins.changes}) {
      side->enter();
      side->fs.fail(row.fault);
      EXPECT_FALSE(side->store.restore(unguarded_backup(1)).ok());
    }

    const Saved next = save_both(twins, Copy::Latest, kEditContact);
    EXPECT_TRUE(next.changes.ok()) << next.changes.error();
    EXPECT_FALSE(next.fell_back);
    EXPECT_EQ(files(twins.changes), files(twins.whole));
    const json written = json::parse(*files(twins.changes)[kSnapshotFile]);
    EXPECT_EQ(written["storageRevision"], 2);
    EXPECT_EQ(written["docs"], json::array());
  }
}

// Another program may write the file after a restore, in place or as a new
// file, changing nothing but one of the marks the held copy is known by: the
// next save reads that file and keeps what the other program wrote.
TEST_F(SnapshotChangesTest, AFileWrittenByAnotherAfterARestoreIsReadAgain) {
  struct Row {
    const char* name;
    const char* company;
    bool new_file;
    bool later;
  };
  const Row rows[] = {
      {"written in place, longer", "Atelier Ben Salah et fils", false, false},
      {"written in place, as long, a minute later", "Atelier Ben Salem", false, true},
      {"a new file, as long, as old", "Atelier Ben Salem", true, false},
  };
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Side side(home_ / std::to_string(run++));
    side.enter();
    const json backup = unguarded_backup(0);
    Outcome answer = side.store.restore(backup);
    ASSERT_TRUE(answer.ok()) << answer.error();
    side.keep(restored_copy(backup, answer.value()));

    const std::filesystem::path file = snapshot_of(side);
    const auto modified = std::filesystem::last_write_time(file);
    json other = json::parse(bytes_of(file).value());
    other["company"]["name"] = row.company;
    if (row.new_file) {
      ASSERT_EQ(write_local_json(posix_file_system(), file, other), std::nullopt);
    } else {
      std::ofstream(file, std::ios::binary) << compact_json(other);
    }
    std::filesystem::last_write_time(file, row.later ? modified + std::chrono::minutes(1) : modified);

    const std::size_t reads = reads_of(side);
    const json next = kEditContact(side.copy);
    Outcome saved = side.store.save_changes(page_changes(side.copy, next, kPageTime));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(reads_of(side), reads + 1);
    json written = json::parse(bytes_of(file).value());
    EXPECT_EQ(written["company"]["name"], row.company);
    EXPECT_EQ(with_uuid(written["clients"], "c1")["email"], "contact@nour.tn");
  }
}

}  // namespace
}  // namespace ondrix::testing

namespace ondrix::testing {
namespace {

// A file a save wrote holds only what the guards leave as it is: saved again
// whole against itself, with costs shown or hidden, nothing is refused or
// rewritten.
void expect_guarded_fixpoint(const std::string& file) {
  const json written = json::parse(file);
  const SavePipeline pipeline = application_save_pipeline();
  for (bool visible : {true, false}) {
    json again = written;
    for (const SaveGuard& guard : pipeline.guards) EXPECT_EQ(guard(written, again, SaveContext{.costs_visible = visible}), std::nullopt);
    EXPECT_TRUE(json_equal(again, written)) << json::diff(written, again).dump();
  }
}

// An issuer image as the page keeps it, under the hash of its bytes.
std::pair<std::string, std::string> png_image(const std::string& rest) {
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + rest;
  return {sha256_hex(bytes), "data:image/png;base64," + base64_encode(bytes)};
}

json withholding(const std::string& id, const std::string& uuid) {
  return {{"id", id}, {"uuid", uuid}, {"fiscalVersion", 2}, {"status", "draft"}, {"currency", "TND"},
          {"grossAmount", 1000}, {"netPaid", 985}, {"tej", {{"status", "to_prepare"}}}};
}

// The first company with a logo and a withholding, one a validated
// document's frozen issuer may name.
json company_with_withholdings_and_images() {
  json company = first_company(9);
  const auto [key, url] = png_image("logo");
  company["issuerImages"] = {{key, url}};
  company["withholdings"] = json::array({withholding("RS-1", "w1")});
  return company;
}

// The page's edits a random run draws from, on the copy it holds.
class RandomEdits {
 public:
  // Drawing from the edits of these kinds, by default from all.
  explicit RandomEdits(unsigned seed, std::vector<int> kinds = every_kind()) : random_(seed), kinds_(std::move(kinds)) {}

  static std::vector<int> every_kind() {
    std::vector<int> kinds(34);
    std::iota(kinds.begin(), kinds.end(), 0);
    return kinds;
  }

  Edit next() {
    switch (kinds_[pick(kinds_.size())]) {
      case 0: return [this](json s) { return add_draft(std::move(s)); };
      case 1: return [this](json s) { return validate_a_draft(std::move(s)); };
      case 2: return [this](json s) { return on_some(std::move(s), "docs", [](json& d) { d["lines"][0]["qty"] = 7; }); };
      case 3: return [this](json s) { return remove_some(std::move(s), "docs"); };
      case 4: return [this](json s) { return add_payment(std::move(s)); };
      case 5: return [this](json s) { return on_some(std::move(s), "payments", [](json& p) { p["amount"] = 99; }); };
      case 6: return [this](json s) { return remove_some(std::move(s), "payments"); };
      case 7: return [this](json s) { return add_entry(std::move(s)); };
      case 8: return [this](json s) {
        return on_some(std::move(s), "stockMovements", [](json& m) { m["lines"][0]["quantity"] = 3; });
      };
      case 9: return [this](json s) {
        return on_some(std::move(s), "stockMovements", [](json& m) { m["updated_at"] = "2026-01-02T00:00:00Z"; });
      };
      case 10: return [this](json s) { return remove_some(std::move(s), "stockMovements"); };
      case 11: return [this](json s) { return reverse_some(std::move(s)); };
      case 12: return [this](json s) { return on_some(std::move(s), "docs", [](json& d) { d["totals"]["total"] = 1; }); };
      case 13: return [this](json s) { return repeat_an_identity(std::move(s)); };
      case 14:
      case 32: return [this](json s) { return add_product(std::move(s)); };
      case 15: return [this](json s) { return correct_a_cost(std::move(s)); };
      case 16: return [this](json s) { return on_some(std::move(s), "clients", [](json& c) { c["email"] = "pas-un-email"; }); };
      case 17: return [this](json s) { return add_contact(std::move(s)); };
      // Refused on a draft; an issued document's contact data are never judged.
      case 18: return [this](json s) { return on_some(std::move(s), "docs", [](json& d) { d["email"] = "pas-un-email"; }); };
      case 19: return [this](json s) { return add_withholding(std::move(s)); };
      case 20: return [this](json s) { return on_some(std::move(s), "withholdings", [this](json& w) { make_ready(w); }); };
      // Refused once the withholding is ready, unlike its TEJ follow-up.
      case 21: return [this](json s) { return on_some(std::move(s), "withholdings", [](json& w) { w["netPaid"] = 1; }); };
      case 22: return [this](json s) {
        return on_some(std::move(s), "withholdings", [](json& w) { w["tej"] = {{"status", "submitted"}}; });
      };
      case 23: return [this](json s) { return remove_some(std::move(s), "withholdings"); };
      case 24: return [this](json s) { return remove_an_image(std::move(s)); };
      case 25: return [this](json s) { return change_an_image(std::move(s)); };
      case 26: return [this](json s) { return add_an_image(std::move(s)); };
      case 27: return [this](json s) { return move_out_of_order(std::move(s)); };
      case 28: return [this](json s) { return change_a_product(std::move(s)); };
      // Kept from the stored copy on an issued document, dropped from a draft.
      case 29: return [this](json s) {
        return on_some(std::move(s), "docs", [](json& d) { d["economics"] = {{"costOfSales", 1}}; });
      };
      // Refused on an issued document, which keeps its identity.
      case 30: return [this](json s) { return on_some(std::move(s), "docs", [this](json& d) { d["uuid"] = "u" + fresh(); }); };
      case 31: return [this](json s) { return on_some(std::move(s), "payments", [](json& p) { p["amount"] = 0; }); };
      default: return [this](json s) { with_uuid(s["clients"], "c1")["email"] = "c" + fresh() + "@nour.tn"; return s; };
    }
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  std::string fresh() { return std::to_string(++made_); }

 private:
  // Validated documents, drafts, contacts and products are put first, as
  // the page lists them; movements and payments go last or first.
  static void insert(json& list, json record, bool front) {
    if (front) list.insert(list.begin(), std::move(record));
    else list.push_back(std::move(record));
  }

  json add_draft(json s) {
    const std::string uuid = "d" + fresh();
    insert(s["docs"], draft(uuid.c_str()), true);
    return s;
  }

  json validate_a_draft(json s) {
    std::vector<std::string> drafts;
    for (const json& d : s["docs"]) {
      if (d["status"] == "draft") drafts.push_back(d["uuid"]);
    }
    if (drafts.empty()) return add_draft(std::move(s));
    const std::string uuid = drafts[pick(drafts.size())];
    const std::string n = fresh();
    s = validate(std::move(s), uuid.c_str(), ("FAC-" + n).c_str(), ("S" + n).c_str(), pick(2) ? cost(1) : nullptr);
    json& docs = s["docs"];
    auto at = std::find_if(docs.begin(), docs.end(), [&](const json& d) { return d["uuid"] == uuid; });
    json validated = std::move(*at);
    validated["total"] = pick(4) ? 50 : 51;
    // Its frozen issuer names a logo of the map, at times one it lacks.
    const json images = s.value("issuerImages", json::object());
    if (pick(6) && !images.empty()) {
      auto logo = images.begin();
      std::advance(logo, static_cast<std::ptrdiff_t>(pick(images.size())));
      const std::string key = pick(6) ? logo.key() : png_image("jamais vu " + fresh()).first;
      validated["companySnapshot"] = {{"name", "Atelier Ben Salah"}, {"logo", key}};
    }
    validated["fiscalSnapshot"] = {{"version", 2}, {"currency", {{"currency", "TND"}, {"decimals", 3}}},
                                   {"totals", validated["totals"]}};
    docs.erase(at);
    insert(docs, std::move(validated), true);
    return s;
  }

  // Listed first, as the page adds one, at times under the id of another.
  json add_withholding(json s) {
    json& list = s["withholdings"];
    const std::string n = fresh();
    const std::string id = !list.empty() && !pick(3) ? list[pick(list.size())].value("id", "") : "RS-" + n;
    insert(list, withholding(id, "w" + n), pick(4) != 0);
    return s;
  }

  void make_ready(json& w) {
    w["status"] = "ready";
    w["certificateNumber"] = "2026-" + fresh();
  }

  // A key of the map, most often one a validated document names.
  std::string some_image(const json& s) {
    const json images = s.value("issuerImages", json::object());
    std::vector<std::string> keys;
    for (const json& d : s["docs"]) {
      const std::string key = d.value("companySnapshot", json::object()).value("logo", "");
      if (d["status"] != "draft" && images.contains(key)) keys.push_back(key);
    }
    if (keys.empty() || !pick(3)) {
      keys.clear();
      for (const auto& [key, url] : images.items()) keys.push_back(key);
    }
    return keys.empty() ? std::string() : keys[pick(keys.size())];
  }

  // The image gone from the map.
  json remove_an_image(json s) {
    const std::string key = some_image(s);
    if (!key.empty()) s["issuerImages"].erase(key);
    return s;
  }

  // Another image under the key of one held.
  json change_an_image(json s) {
    const std::string key = some_image(s);
    if (!key.empty()) s["issuerImages"][key] = png_image("autre " + fresh()).second;
    return s;
  }

  // A new logo, which documents validated from then on may name.
  json add_an_image(json s) {
    const auto [key, url] = png_image("logo " + fresh());
    s["issuerImages"][key] = url;
    return s;
  }

  json add_payment(json s) {
    const std::string id = "pay-" + fresh();
    insert(s["payments"], {{"uuid", id}, {"id", id}, {"amount", 10}, {"documentId", "FAC-1"}}, pick(2));
    return s;
  }

  json add_entry(json s) {
    insert(s["stockMovements"], movement("e" + fresh(), "entry", 100 + made_, stock_line(2, cost(6))), pick(2));
    return s;
  }

  // A correction of an entry's cost, first or last, at times without its
  // reason; refused while costs are hidden.
  json correct_a_cost(json s) {
    json correction = movement("k" + fresh(), "cost-correction", 100 + made_, stock_line(0, cost(7)));
    correction["corrects"] = pick(2) ? "e1" : "e2";
    if (pick(4)) correction["reason"] = "Facture fournisseur rectifiée";
    insert(s["stockMovements"], std::move(correction), pick(2));
    return s;
  }

  // An entry or an exit of some product, dated before the journal's last
  // movements, so that the chronology places it among them.
  json move_out_of_order(json s) {
    const bool entry = pick(2);
    json line = entry ? stock_line(4, cost(3)) : stock_line(-2);
    const json& products = s["products"];
    line["productId"] = products[pick(2) ? 0 : pick(products.size())]["uuid"];
    json moved = movement("o" + fresh(), entry ? "entry" : "exit", static_cast<int>(pick(3)), std::move(line));
    moved["createdAt"] = "2024-0" + std::to_string(1 + pick(9)) + "-01T00:00:00.000Z";
    insert(s["stockMovements"], std::move(moved), pick(2));
    return s;
  }

  // A product's purchase data changed, taken away or made invalid, or its
  // stock no longer kept.
  json change_a_product(json s) {
    json& products = s["products"];
    json& product = products[pick(products.size())];
    switch (pick(4)) {
      case 0: product["economics"]["purchasePrice"] = 6; break;
      case 1: product.erase("economics"); break;
      case 2: product["trackStock"] = false; break;
      default: product["economics"]["manualCost"] = -1;
    }
    return s;
  }

  // Listed first, as the page adds one, its telephone at times invalid.
  json add_contact(json s) {
    const std::string n = fresh();
    insert(s["clients"], {{"uuid", "c" + n}, {"id", "CL-" + n}, {"name", "Client " + n}, {"phone", pick(3) ? "71 234 567" : "12"}},
           true);
    return s;
  }

  json add_product(json s) {
    const std::string uuid = "p" + fresh();
    insert(s["products"], {{"uuid", uuid}, {"name", "Écrou"}, {"purchasePrice", 2}}, true);
    return s;
  }

  template <typename Change>
  json on_some(json s, const char* key, Change change) {
    json& list = s[key];
    if (!list.empty()) change(list[pick(list.size())]);
    return s;
  }

  json remove_some(json s, const char* key) {
    json& list = s[key];
    if (!list.empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(pick(list.size())));
    return s;
  }

  // The order moves, no record changes.
  json reverse_some(json s) {
    json& list = s[std::array{"docs", "payments", "stockMovements", "products", "withholdings"}[pick(5)]];
    std::reverse(list.begin(), list.end());
    return s;
  }

  // A new record under the id of a stored one, first or last.
  json repeat_an_identity(json s) {
    const char* key = std::array{"docs", "payments", "stockMovements"}[pick(3)];
    json& list = s[key];
    if (list.empty()) return s;
    json twin = list[pick(list.size())];
    twin["uuid"] = "u" + fresh();
    insert(list, std::move(twin), pick(2));
    return s;
  }

  std::mt19937 random_;
  std::vector<int> kinds_;
  int made_ = 0;
};

// A restore brings back the page's company with a movement, a document and
// a withholding each sharing their id with another, and a contact its uuid
// with another: the stored file itself repeats identities, which no save
// could have added.
void restore_with_repeated_identities(Twins& twins, RandomEdits& edits) {
  json backup = twins.whole.copy;
  backup.erase("costAccess");
  for (const char* key : {"stockMovements", "docs"}) {
    json& list = backup[key];
    if (list.empty()) continue;
    json twin = list[edits.pick(list.size())];
    twin["uuid"] = "r" + edits.fresh();
    list.insert(list.begin(), std::move(twin));
  }
  json& withholdings = backup["withholdings"];
  if (!withholdings.empty()) {
    json twin = withholdings[edits.pick(withholdings.size())];
    twin["uuid"] = "r" + edits.fresh();
    twin["netPaid"] = 7;
    withholdings.insert(withholdings.begin() + static_cast<std::ptrdiff_t>(edits.pick(2) ? 0 : withholdings.size()),
                        std::move(twin));
  }
  json& clients = backup["clients"];
  json twin = clients[edits.pick(clients.size())];
  twin["email"] = "r" + edits.fresh() + "@nour.tn";
  clients.insert(clients.begin() + static_cast<std::ptrdiff_t>(edits.pick(2) ? 0 : clients.size()), std::move(twin));
  for (Side* side : {&twins.whole, &twins.changes}) {
    side->enter();
    Outcome answer = side->store.restore(backup);
    ASSERT_TRUE(answer.ok()) << answer.error();
    side->keep(restored_copy(backup, answer.value()));
  }
}

// The products and documents a costing looks up are read through positions
// held with the stored copy while their lists come back as stored: a list
// reordered or grown by one save is looked up afresh by the next, which
// values an exit of the product just listed first at its purchase price.
TEST_F(SnapshotChangesTest, AProductListedFirstIsValuedByTheNextSaveOfChanges) {
  const auto exit_of = [](const char* product, const char* id) {
    return [=](json s) {
      json line = stock_line(-1);
      line["productId"] = product;
      s["stockMovements"].push_back(movement(id, "exit", 50, std::move(line)));
      return s;
    };
  };
  const std::vector<Edit> edits = {
      exit_of("p1", "x1"),
      [](json s) {
        auto& products = s["products"].get_ref<json::array_t&>();
        products.insert(products.begin(), json{{"uuid", "p2"}, {"name", "Écrou"}, {"purchasePrice", 2}});
        return s;
      },
      exit_of("p2", "x2"),
      [](json s) {
        std::reverse(s["products"].begin(), s["products"].end());
        s["docs"].push_back(draft("d1"));
        return s;
      },
      exit_of("p2", "x3"),
      [](json s) { return validate(std::move(s), "d1", "FAC-1", "S1", nullptr); },
      exit_of("p1", "x4"),
  };
  Twins twins(home_);
  ASSERT_TRUE(save_both(twins, Copy::Latest, [](json) { return first_company(9); }).changes.ok());
  for (std::size_t step = 0; step < edits.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const Saved saved = save_both(twins, Copy::Latest, edits[step]);
    ASSERT_TRUE(saved.changes.ok()) << saved.changes.error();
    ASSERT_FALSE(saved.fell_back);
    ASSERT_EQ(files(twins.changes), files(twins.whole));
  }
  EXPECT_EQ(with_uuid(twins.changes.copy["stockMovements"], "x3")["lines"][0]["cost"]["amount"], 2.0);
}

// Saves of changes, accepted and refused, over seeded random edits, give the
// verdicts and files of whole saves, and leave a file the whole guards keep
// as it is. The side saving changes judges them with the indexes its store
// keeps with the copy it wrote, the other side indexes every save afresh.
// Besides every edit, a run keeps to the withholdings and the images, with
// costs shown so that every save of changes is judged with held indexes.
TEST_F(SnapshotChangesTest, RandomEditsSavedAsChangesOrWholeGetTheSameVerdictsAndFiles) {
  struct Run {
    const char* name;
    std::vector<unsigned> seeds;
    std::vector<int> kinds;
    bool hides_costs;
  };
  // Drafts, validations, moves, the withholding and image edits, a contact.
  const std::vector<int> fiscal_and_images = {0, 1, 1, 11, 19, 20, 21, 22, 23, 24, 24, 25, 26, 33};
  const Run runs[] = {
      {"every edit", {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}, RandomEdits::every_kind(), true},
      {"withholdings and images", {5u, 6u, 7u}, fiscal_and_images, false},
  };
  for (const Run& run : runs) {
    for (unsigned seed : run.seeds) {
      SCOPED_TRACE(std::string(run.name) + ", seed " + std::to_string(seed));
      Twins twins(home_ / (std::string(run.name) + " " + std::to_string(seed)));
      RandomEdits edits(seed, run.kinds);
      ASSERT_TRUE(save_both(twins, Copy::Latest, [](json) { return company_with_withholdings_and_images(); }).changes.ok());
      int refused = 0, accepted = 0;
      bool hidden = false;
      for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // A restore asks for the costs shown.
        const std::size_t event = edits.pick(20);
        if (event == 0 && !hidden) restore_with_repeated_identities(twins, edits);
        if (event == 1 && !hidden && run.hides_costs) {
          hide_costs(twins);
          hidden = true;
        } else if (event == 2 && hidden) {
          show_costs(twins);
          hidden = false;
        }
        const Saved saved = save_both(twins, Copy::Latest, edits.next());
        ASSERT_EQ(verdict(saved.changes), verdict(saved.whole));
        ASSERT_EQ(files(twins.changes), files(twins.whole));
        ASSERT_TRUE(json_equal(twins.changes.copy, twins.whole.copy))
            << json::diff(twins.whole.copy, twins.changes.copy).dump();
        if (!saved.changes.ok()) {
          ++refused;
          continue;
        }
        ++accepted;
        if (!saved.fell_back) expect_guarded_fixpoint(files(twins.changes)[kSnapshotFile].value());
      }
      EXPECT_GT(refused, 10);
      EXPECT_GT(accepted, 10);
    }
  }
}

}  // namespace
}  // namespace ondrix::testing

namespace ondrix::testing {
namespace {

// A page's edits drawn at random: contacts, drafts, validations, payments,
// moves and top-level values, with Arabic text, escapes, the bytes of a lone
// surrogate and numbers that print long.
class SplicedEdits {
 public:
  explicit SplicedEdits(unsigned seed) : random_(seed) {}

  Edit next() {
    const int n = ++made_;
    switch (below(12)) {
      case 0: return [n](json s) {
          auto& clients = s["clients"].get_ref<json::array_t&>();
          clients.insert(clients.begin(), json{{"uuid", "c-" + std::to_string(n)}, {"id", "CL-" + std::to_string(n)},
                                               {"name", "مخبزة الشمال " + std::to_string(n)}});
          return s;
        };
      case 1: return [this](json s) {
          if (json* client = pick(s["clients"])) (*client)["name"] = name();
          return s;
        };
      case 2: return [this](json s) { remove_one(s["clients"]); return s; };
      case 3: return [this](json s) { move_one(s["clients"]); return s; };
      case 4: return [n](json s) {
          auto& docs = s["docs"].get_ref<json::array_t&>();
          docs.insert(docs.begin(), draft(("d-" + std::to_string(n)).c_str()));
          return s;
        };
      case 5: return [this](json s) {
          if (json* doc = pick(s["docs"])) (*doc)["lines"][0]["price"] = number();
          return s;
        };
      case 6: return [this](json s) { remove_one(s["docs"]); return s; };
      case 7: return [this](json s) { move_one(s["docs"]); return s; };
      case 8: return [n](json s) {
          for (json& doc : s["docs"]) {
            if (doc["status"] != "draft") continue;
            const std::string uuid = doc["uuid"].get<std::string>();
            const std::string number = "FAC-" + std::to_string(n), sale = "S-" + std::to_string(n);
            return validate(std::move(s), uuid.c_str(), number.c_str(), sale.c_str(), cost(1));
          }
          return s;
        };
      case 9: return [this, n](json s) {
          auto& payments = s["payments"].get_ref<json::array_t&>();
          payments.insert(payments.begin(), json{{"uuid", "pay-" + std::to_string(n)}, {"id", "pay-" + std::to_string(n)},
                                                 {"amount", number()}, {"method", name()}});
          return s;
        };
      case 10: return [this](json s) { s["company"]["name"] = name(); return s; };
      default: return [this, n](json s) {
          if (below(2)) s["lang"] = s["lang"] == "fr" ? "ar" : "fr";
          json& notes = s["notes"];
          if (!notes.is_array()) notes = json::array();
          notes.push_back({{"uuid", "n-" + std::to_string(n)}, {"text", name()}, {"at", number()}});
          return s;
        };
    }
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string name() {
    static const char* const names[] = {"Société Nour", "مخابز الشمال", "Nour \"&\" fils \\ Sfax", "ligne\u2028suivante",
                                        "\xed\xa0\x80", "Amal 😀"};
    return names[below(std::size(names))];
  }

  json number() {
    static const json numbers[] = {12, 12.0, 0.1 + 0.2, 1e21, 123456789.125, -0.0, 7.000001};
    return numbers[below(std::size(numbers))];
  }

  json* pick(json& list) { return list.empty() ? nullptr : &list[below(list.size())]; }

  void remove_one(json& list) {
    if (list.size() > 1) list.erase(below(list.size()));
  }

  void move_one(json& list) {
    if (list.size() < 2) return;
    auto& items = list.get_ref<json::array_t&>();
    const std::size_t from = below(items.size()), to = below(items.size());
    json moved = std::move(items[from]);
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, std::move(moved));
  }

  std::mt19937 random_;
  int made_ = 0;
};

// A save of changes writes only what it changed into the held bytes of the
// rest; over random edits, with costs shown and hidden, its file is byte for
// byte the file of the same save made whole.
TEST_F(SnapshotChangesTest, RandomSavesOfChangesWriteTheBytesOfTheWholeSave) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Twins twins(home_ / std::to_string(seed));
    ASSERT_TRUE(save_both(twins, Copy::Latest, [](json) { return first_company(9); }).changes.ok());
    SplicedEdits edits(seed);
    int written = 0;
    for (int step = 0; step < 45; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      if (step == 15) hide_costs(twins);
      if (step == 30) show_costs(twins);
      const Saved saved = save_both(twins, Copy::Latest, edits.next());
      ASSERT_EQ(verdict(saved.changes), verdict(saved.whole));
      ASSERT_EQ(files(twins.changes), files(twins.whole));
      written += saved.changes.ok() && !saved.fell_back;
    }
    EXPECT_GT(written, 20);
  }
}

}  // namespace
}  // namespace ondrix::testing
