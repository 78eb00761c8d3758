#include "lib/app/app_identity.h"
#include "lib/app/save_pipeline.h"
#include "lib/json/json_equal.h"
#include "lib/store/snapshot_changes.h"
#include "lib/store/snapshot_store.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

namespace ondrix::testing {
namespace {

using nlohmann::json;
using Edit = std::function<json(json)>;

constexpr const char* kRevisionChanged =
    "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.";

// --- The page's side of a changes-save ---

// The uuids of a list whose every element is an object with a non-empty text
// uuid of its own, else nothing.
std::optional<json> uuids_of(const json& list) {
  if (!list.is_array()) return std::nullopt;
  json uuids = json::array();
  std::set<std::string> seen;
  for (const json& record : list) {
    const json uuid = record.is_object() ? record.value("uuid", json()) : json();
    if (!uuid.is_string() || uuid == "" || !seen.insert(uuid.get<std::string>()).second) return std::nullopt;
    uuids.push_back(uuid);
  }
  return uuids;
}

const json* find_by_uuid(const json& list, const json& uuid) {
  for (const json& record : list) {
    if (record.value("uuid", json()) == uuid) return &record;
  }
  return nullptr;
}

json& with_uuid(json& list, const std::string& uuid) {
  for (json& record : list) {
    if (record.value("uuid", json()) == uuid) return record;
  }
  throw std::out_of_range("no record " + uuid);
}

// What the page sends for its next snapshot against the copy it holds: keys
// that differ are set, keys gone are removed, and a list keyed by uuid in
// both goes as its order and its new or changed records.
json changes_between(const json& copy, const json& next) {
  const json previous = copy.is_object() ? copy : json::object();
  json changes = {{"base", {{"storageRevision", storage_revision(previous)}, {"savedAt", previous.value("savedAt", "")}}},
                  {"set", json::object()},
                  {"remove", json::array()},
                  {"collections", json::object()}};
  for (const auto& [key, value] : previous.items()) {
    if (!next.contains(key)) changes["remove"].push_back(key);
  }
  for (const auto& [key, value] : next.items()) {
    auto before = previous.find(key);
    if (before != previous.end() && json_equal(*before, value)) continue;
    const std::optional<json> order = uuids_of(value);
    if (before == previous.end() || !uuids_of(*before) || !order) {
      changes["set"][key] = value;
      continue;
    }
    json records = json::array();
    for (const json& record : value) {
      const json* kept = find_by_uuid(*before, record["uuid"]);
      if (!kept || !json_equal(*kept, record)) records.push_back(record);
    }
    changes["collections"][key] = {{"order", *order}, {"records", std::move(records)}};
  }
  return changes;
}

// The page's copy after a changes-save: what it sent, with the answer in
// place of what the save rewrote.
json copy_after(json sent, const json& changes, const json& answer) {
  for (const auto& [key, value] : answer["snapshot"].items()) {
    if (!changes["collections"].contains(key)) {
      sent[key] = value;
      continue;
    }
    for (const json& record : value) with_uuid(sent[key], record["uuid"].get<std::string>()) = record;
  }
  sent["savedAt"] = answer["savedAt"];
  sent["storageRevision"] = answer["storageRevision"];
  return sent;
}

// What a changes-save answered besides the cost access: a set key by its
// name, a record as "collection:uuid".
std::vector<std::string> answered(const json& answer, const json& changes) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : answer["snapshot"].items()) {
    if (key == "costAccess") continue;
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
    const json changes = changes_between(copy_of(side, copy), next);
    side.enter();
    const auto before = files(side);
    Outcome saved = side.store.save_changes(changes);
    const bool fell_back = !saved.ok() && saved.error() == kSnapshotChangesStale;
    if (fell_back) {
      EXPECT_EQ(files(side), before) << "stale changes wrote";
      saved = side.store.save(next);
    }
    if (saved.ok()) side.keep(fell_back ? saved.value()["snapshot"] : copy_after(next, changes, saved.value()));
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
  changes["collections"]["docs"] = {{"order", {"d1", "d2"}},
                                    {"records", json::array({{{"uuid", "d2"}, {"note", long_text}}})}};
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

TEST_F(SnapshotChangesTest, ChangesThatDoNotProvablyApplyToTheStoredFileAreStaleAndWriteNothing) {
  using Change = std::function<void(json&)>;
  struct Row {
    const char* name;
    Change change;
  };
  const Row rows[] = {
      {"not an object", [](json& c) { c = json::array(); }},
      {"no base", [](json& c) { c.erase("base"); }},
      {"a base one revision behind", [](json& c) { c["base"]["storageRevision"] = 0; }},
      {"a base revision as text", [](json& c) { c["base"]["storageRevision"] = "1"; }},
      {"a base of another savedAt", [](json& c) { c["base"]["savedAt"] = "2001-01-01T00:00:00+00:00"; }},
      {"set as a list", [](json& c) { c["set"] = json::array(); }},
      {"no remove", [](json& c) { c.erase("remove"); }},
      {"a removed key that is no text", [](json& c) { c["remove"].push_back(1); }},
      {"collections as a list", [](json& c) { c["collections"] = json::array(); }},
      {"a collection also set", [](json& c) { c["set"]["docs"] = json::array(); }},
      {"a collection also removed", [](json& c) { c["remove"].push_back("docs"); }},
      {"an order that is no list", [](json& c) { c["collections"]["docs"]["order"] = "d1"; }},
      {"a record without uuid", [](json& c) { c["collections"]["docs"]["records"].push_back({{"id", "X"}}); }},
      {"a record of an empty uuid", [](json& c) { c["collections"]["docs"]["records"][0]["uuid"] = ""; }},
      {"two records of one uuid",
       [](json& c) { c["collections"]["docs"]["records"].push_back(c["collections"]["docs"]["records"][0]); }},
      {"a uuid twice in the order", [](json& c) { c["collections"]["docs"]["order"].push_back("d1"); }},
      {"a record the order leaves out", [](json& c) { c["collections"]["docs"]["records"].push_back(draft("d9")); }},
      {"an order uuid neither sent nor stored", [](json& c) { c["collections"]["docs"]["order"].push_back("d9"); }},
      {"a stored list without uuids", [](json& c) { c["collections"]["withholdings"] = {{"order", json::array()}, {"records", json::array()}}; }},
      {"a stored value that is no list", [](json& c) { c["collections"]["company"] = {{"order", json::array()}, {"records", json::array()}}; }},
  };

  Side side(home_ / "store");
  side.enter();
  json company = first_company(9);
  company["docs"].push_back(draft("d1"));
  company["withholdings"].push_back({{"id", "RS-1"}, {"status", "draft"}});
  Outcome first = side.store.save(company);
  ASSERT_TRUE(first.ok()) << first.error();
  json next = first.value()["snapshot"];
  next["docs"].push_back(draft("d2"));
  with_uuid(next["docs"], "d1")["lines"][0]["qty"] = 6;
  next["notes"] = json::array({{{"uuid", "n1"}, {"text", "Inventaire le 30"}}});
  const json changes = changes_between(first.value()["snapshot"], next);
  ASSERT_EQ(changes["collections"]["docs"]["records"].size(), 2u);

  const std::string before = bytes_of(side.home / kIdentifier / kSnapshotFile).value();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json broken = changes;
    row.change(broken);
    EXPECT_EQ(verdict(side.store.save_changes(broken)), kSnapshotChangesStale);
    EXPECT_EQ(bytes_of(side.home / kIdentifier / kSnapshotFile), before);
  }

  // A collection the stored file lacks counts as an empty one.
  json as_collection = changes;
  as_collection["set"].erase("notes");
  as_collection["collections"]["notes"] = {{"order", json::array({"n1"})}, {"records", next["notes"]}};
  Outcome saved = side.store.save_changes(as_collection);
  ASSERT_TRUE(saved.ok()) << saved.error();
  json written = json::parse(bytes_of(side.home / kIdentifier / kSnapshotFile).value());
  for (const char* key : {"docs", "notes", "withholdings", "company"}) EXPECT_EQ(written[key], next[key]) << key;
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
    side->keep(answer.value());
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

// A page's edits drawn at random: contacts, drafts, validations, payments,
// moves and top-level values, with Arabic text, escapes, the bytes of a lone
// surrogate and numbers that print long.
class RandomEdits {
 public:
  explicit RandomEdits(unsigned seed) : random_(seed) {}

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
    RandomEdits edits(seed);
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
