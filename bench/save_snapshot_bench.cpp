// Times save_snapshot on realistic companies (validated invoices with their
// lines, fiscal snapshots and the issuer's logo, their sale movements and
// payments, a validated withholding for one sale in ten) as the page saves
// them: the whole company sent back after one more sale.
//
//   save_snapshot_bench [megabytes=20] [small documents=5000] [large documents=50000] [data folder]
//
// 1. A company of about the given size, against the least any durable save
//    must do: parse the page's text once, write the same bytes, flush them.
// 2. The same save of a company of the small and of the large number of
//    documents, to show how the save grows with the company.
// 3. At 2,000 and 20,000 documents, the save of changes a contact edit sends
//    (every collection's order stays, one contact's record goes), and a
//    payment's (the new payment placed last, its invoice and its client), against
//    writing the same company with the crash-safe protocol: the host's share
//    of the page's saves, and the most it holds while saving above what it
//    held before, in sizes of the file.
// 3b. The contact edit's save of changes as the first after a restore of the company
//    the page holds, against the same write: a restore leaves its file held,
//    so that save is an ordinary one.
// 4. At 2,000 and 20,000 documents, the guards alone on that save of
//    changes: judged whole, as a whole save judges, and knowing which records
//    the save carried over from the stored file; and each guard's share of
//    the save of changes as the store judges it, with the indexes it keeps.

#include "economics/economics_save_guard.h"
#include "lib/base/app_identity.h"
#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_changes.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"
#include "support/resident_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using ondrix::bench::reset_peak;
using ondrix::bench::status_kib;

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kProducts = 400;
constexpr int kClients = 250;

std::string product_id(int i) { return "prd-" + std::to_string(i % kProducts); }

json client(int i) {
  return {{"id", "cli-" + std::to_string(i)},
          {"uuid", "7d1c0c8e-5b7a-4c1e-9f3a-" + std::to_string(100000000000 + i)},
          {"name", "Société Ben Ammar & Fils " + std::to_string(i)},
          {"taxId", "1234567/A/M/000"},
          {"address", "Rue de Marseille, 1002 Tunis"},
          {"phone", "+216 71 234 567"},
          {"email", "contact" + std::to_string(i) + "@exemple.tn"}};
}

json product(int i) {
  const double price = 1.25 + i % 11;
  return {{"id", "P-" + std::to_string(i)},
          {"uuid", product_id(i)},
          {"ref", "WIN-P" + std::to_string(i)},
          {"name", "Câble électrique rigide 2,5 mm² — lot " + std::to_string(i)},
          {"kind", "Produit"},
          {"trackStock", true},
          {"unit", "m"},
          {"price", 1.85 + i % 17},
          {"vat", 19},
          {"purchasePrice", price},
          {"economics", {{"purchasePrice", price}, {"manualCost", nullptr}, {"basis", "net"}, {"status", "actual"}, {"currency", "TND"}}}};
}

// The company's logo as the page keeps it: once, under the hash of its bytes.
const std::string& logo_bytes() {
  static const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(6000, 'L');
  return bytes;
}
const std::string& logo_key() {
  static const std::string key = ondrix::sha256_hex(logo_bytes());
  return key;
}

// A validated withholding on the payment of a sale.
json withholding(int i) {
  const double gross = 1000 + i % 97;
  return {{"id", "RS-" + std::to_string(i)},
          {"uuid", "5e2a9d41-7c3b-4f6e-8a1d-" + std::to_string(100000000000 + i)},
          {"fiscalVersion", 2},
          {"certificateNumber", "2024-" + std::to_string(i)},
          {"status", "ready"},
          {"dateIso", "2024-05-20"},
          {"currency", "TND"},
          {"period", "2024-05"},
          {"sourceReference", "WIN-FAC-2024-" + std::to_string(i)},
          {"operationCode", "RS7_000001"},
          {"baseAmount", gross},
          {"grossAmount", gross},
          {"incomeTaxRate", 1.5},
          {"incomeTaxWithheld", gross * 0.015},
          {"totalWithheld", gross * 0.015},
          {"netPaid", gross * 0.985},
          {"beneficiarySnapshot", {{"name", "Société Ben Ammar & Fils " + std::to_string(i % kClients)}, {"taxId", "1234567/A/M/000"}}},
          {"tej", {{"status", "exported"}}}};
}

json unit_cost(double amount, const char* source) {
  return {{"amount", amount}, {"status", "actual"}, {"source", source}, {"currency", "TND"}};
}

// The opening stock of every product.
json entry(int i) {
  return {{"id", "initial:" + product_id(i)},
          {"uuid", "initial:" + product_id(i)},
          {"kind", "initial"},
          {"reason", "Stock initial"},
          {"stockOrder", i + 1},
          {"createdAt", "2024-01-02T08:00:00.000Z"},
          {"lines", json::array({{{"productId", product_id(i)}, {"quantity", 100000}, {"cost", unit_cost(1.25 + i % 11, "entry")}}})}};
}

// A validated invoice of three lines, its sale movement and its payment.
void add_sale(json& snapshot, int i) {
  const std::string sale = "sale-" + std::to_string(i);
  const std::string id = "WIN-FAC-2024-" + std::to_string(i);
  json lines = json::array(), movement_lines = json::array(), line_totals = json::array();
  double ht = 0;
  for (int l = 0; l < 3; ++l) {
    const int qty = 1 + (i + l) % 4;
    const double price = 10 + (i + l) % 13;
    lines.push_back({{"lineId", id + "-" + std::to_string(l)},
                     {"productId", product_id(i + l)},
                     {"product", "Disjoncteur différentiel 40 A 30 mA"},
                     {"qty", qty},
                     {"price", price},
                     {"vat", 19}});
    movement_lines.push_back({{"productId", product_id(i + l)}, {"quantity", -qty}});
    line_totals.push_back({{"ht", qty * price}});
    ht += qty * price;
  }
  const double total = ht * 1.19 + 1;
  const json totals = {{"ht", ht}, {"vat", ht * 0.19}, {"stamp", 1}, {"total", total}, {"lines", line_totals}};
  const std::string uuid = "0b6f3c2e-1d4a-4e8b-9c7d-" + std::to_string(100000000000 + i);
  snapshot["docs"].push_back({{"id", id},
                              {"uuid", uuid},
                              {"type", "invoice"},
                              {"status", "validated"},
                              {"saleId", sale},
                              {"dateIso", "2024-05-14"},
                              {"createdAt", "2024-05-14T10:21:33.000Z"},
                              {"currency", "TND"},
                              {"clientId", "cli-" + std::to_string(i % kClients)},
                              {"client", "Société Ben Ammar & Fils"},
                              {"taxSettings", {{"version", 2}}},
                              {"companySnapshot", {{"name", "Électricité Trabelsi"}, {"logo", logo_key()}}},
                              {"lines", lines},
                              {"total", total},
                              {"totals", totals},
                              {"fiscalSnapshot", {{"version", 2}, {"currency", {{"currency", "TND"}, {"decimals", 3}}}, {"totals", totals}}}});
  snapshot["stockMovements"].push_back({{"id", "sale:" + sale},
                                        {"uuid", "sale:" + sale},
                                        {"kind", "sale"},
                                        {"saleId", sale},
                                        {"documentId", id},
                                        {"documentUuid", uuid},
                                        {"reason", "Vente validée " + id},
                                        {"stockOrder", kProducts + 1 + i},
                                        {"createdAt", "2024-05-14T10:21:33.000Z"},
                                        {"lines", movement_lines}});
  snapshot["payments"].push_back({{"id", "pay-" + std::to_string(i)},
                                  {"uuid", "5d2c8e41-7a3b-4f6e-9d1c-" + std::to_string(100000000000 + i)},
                                  {"amount", total},
                                  {"documentId", id},
                                  {"saleId", sale},
                                  {"dateIso", "2024-05-20"},
                                  {"method", "virement"}});
  if (i % 10 == 0) snapshot["withholdings"].push_back(withholding(i));
}

json company(int documents) {
  json snapshot = {{"schemaVersion", 9}, {"storageRevision", 0}, {"company", {{"name", "Électricité Trabelsi"}, {"currency", "TND"}}},
                   {"clients", json::array()}, {"products", json::array()}, {"docs", json::array()},
                   {"stockMovements", json::array()}, {"payments", json::array()}, {"withholdings", json::array()},
                   {"issuerImages", {{logo_key(), "data:image/png;base64," + ondrix::base64_encode(logo_bytes())}}}};
  for (int i = 0; i < kClients; ++i) snapshot["clients"].push_back(client(i));
  for (int i = 0; i < kProducts; ++i) {
    snapshot["products"].push_back(product(i));
    snapshot["stockMovements"].push_back(entry(i));
  }
  for (int i = 0; i < documents; ++i) add_sale(snapshot, i);
  return snapshot;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write_and_flush(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
    std::perror("floor write");
    std::exit(1);
  }
  ::close(fd);
}

struct Timing {
  double megabytes;
  double save_ms;
  double floor_ms;
  double peak_x_file = 0;  // what the save held at most above what was resident before it, in files
};

// The company's first save, which values every sale; the page's copy of it.
json first_save(ondrix::SnapshotStore& store, int documents) {
  ondrix::Outcome first = store.save(company(documents));
  if (!first.ok()) {
    std::fprintf(stderr, "first save failed: %s\n", first.error().c_str());
    std::exit(1);
  }
  return std::move(first.value()["snapshot"]);
}

// The company goes in once (its first save values every sale), then is sent
// back as the page sends it, each time with one more validated sale.
Timing time_saves(const std::filesystem::path& home, int documents, int runs) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ondrix::SnapshotStore store(ondrix::posix_file_system(), ondrix::application_save_pipeline());
  json page = first_save(store, documents);
  std::vector<double> saves, floors;
  std::size_t bytes = 0;
  for (int run = 0; run <= runs; ++run) {
    page.erase("costAccess");
    add_sale(page, documents + run);
    const std::string text = ondrix::compact_json(page);
    bytes = text.size();

    auto start = Clock::now();
    ondrix::Outcome saved = store.save(json::parse(text));
    const double save = seconds_since(start);
    if (!saved.ok()) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      std::exit(1);
    }

    start = Clock::now();
    json parsed = json::parse(text);
    write_and_flush(home / "floor.json", text);
    const double floor = seconds_since(start);

    page = std::move(saved.value()["snapshot"]);
    if (run == 0) continue;  // warms the caches and the stored copy
    saves.push_back(save);
    floors.push_back(floor);
  }
  return {bytes / 1e6, median(saves) * 1000, median(floors) * 1000};
}

// The changes a page sends for one edited contact: the base it holds and the
// one changed record, its order unchanged.
json contact_edit(const json& page, int run) {
  json edited = page["clients"][1];
  edited["email"] = "compta" + std::to_string(run) + "@exemple.tn";
  const json clients = {{"records", json::array({std::move(edited)})}, {"removed", json::array()}, {"placed", json::array()}};
  return {{"base", {{"storageRevision", page["storageRevision"]}, {"savedAt", page["savedAt"]}}},
          {"set", json::object()},
          {"remove", json::array()},
          {"collections", {{"clients", clients}}}};
}

// One save of changes, its peak above what the process held before, and the
// crash-safe write of the company it leaves as its floor; the page's copy
// takes the save's stamps.
struct TimedSave {
  double save;
  double floor;
  double peak_x_file;
};

TimedSave timed_save(ondrix::SnapshotStore& store, const std::filesystem::path& home, json& page, const json& changes) {
  const std::size_t resident = status_kib("VmRSS:");
  reset_peak();
  auto start = Clock::now();
  ondrix::Outcome saved = store.save_changes(changes);
  const double save = seconds_since(start);
  const double peak = (static_cast<double>(status_kib("VmHWM:")) - resident) * 1024;
  if (!saved.ok()) {
    std::fprintf(stderr, "save of changes failed: %s\n", saved.error().c_str());
    std::exit(1);
  }
  page["storageRevision"] = saved.value()["storageRevision"];
  page["savedAt"] = saved.value()["savedAt"];

  start = Clock::now();
  if (ondrix::Problem failed = ondrix::write_local_json(ondrix::posix_file_system(), home / "floor.json", page)) {
    std::fprintf(stderr, "floor write failed: %s\n", failed->c_str());
    std::exit(1);
  }
  const double floor = seconds_since(start);
  return {save, floor, peak / static_cast<double>(std::filesystem::file_size(home / "floor.json"))};
}

// The medians of the saves of changes `edit` makes of the page's copy, each
// after `before` ran on the store and the page, against their floors.
Timing time_changes(const std::filesystem::path& home, int documents, int runs, json (*edit)(json& page, int run),
                    void (*before)(ondrix::SnapshotStore& store, json& page) = nullptr) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ondrix::SnapshotStore store(ondrix::posix_file_system(), ondrix::application_save_pipeline());
  json page = first_save(store, documents);
  std::vector<double> saves, floors, peaks;
  for (int run = 0; run <= runs; ++run) {
    if (before) before(store, page);
    const TimedSave timed = timed_save(store, home, page, edit(page, run));
    if (run == 0) continue;  // warms the caches
    saves.push_back(timed.save);
    floors.push_back(timed.floor);
    peaks.push_back(timed.peak_x_file);
  }
  return {0, median(saves) * 1000, median(floors) * 1000, median(peaks)};
}

// The page's company restored over itself, as a backup of it would be.
void restored(ondrix::SnapshotStore& store, json& page) {
  json backup = page;
  backup.erase("costAccess");
  ondrix::Outcome answer = store.restore(std::move(backup));
  if (!answer.ok()) {
    std::fprintf(stderr, "restore failed: %s\n", answer.error().c_str());
    std::exit(1);
  }
  page["storageRevision"] = answer.value()["storageRevision"];
  page["savedAt"] = answer.value()["savedAt"];
}

// The changes of one collection a page sends: the changed records and the
// places of the new ones, on the base it holds.
json collection_changes(const json& page, const char* key, json records, json placed) {
  const json collection = {{"records", std::move(records)}, {"removed", json::array()}, {"placed", std::move(placed)}};
  return {{"base", {{"storageRevision", page["storageRevision"]}, {"savedAt", page["savedAt"]}}},
          {"set", json::object()},
          {"remove", json::array()},
          {"collections", {{key, collection}}}};
}

// Saves of changes that reach the fiscal and image rules, each made on the
// page's copy, which it edits as the page would.
json withholding_follow_up(json& page, int run) {
  json& edited = page["withholdings"][1];
  edited["tej"] = {{"status", "submitted"}, {"officialReference", "TEJ-" + std::to_string(run)}};
  return collection_changes(page, "withholdings", json::array({edited}), json::array());
}

json draft_added(json& page, int run) {
  const std::string uuid = "9a4e7b12-3c5d-4e6f-8a9b-" + std::to_string(100000000000 + run);
  const json draft = {{"id", "BROUILLON-" + std::to_string(run)}, {"uuid", uuid}, {"type", "invoice"}, {"status", "draft"},
                      {"currency", "TND"}, {"clientId", "cli-1"}, {"lines", json::array()}};
  page["docs"].insert(page["docs"].begin(), draft);
  return collection_changes(page, "docs", json::array({draft}), json::array({json::array({uuid, nullptr})}));
}

json contact_edited(json& page, int run) {
  json changes = contact_edit(page, run);
  page["clients"][1] = changes["collections"]["clients"]["records"][0];
  return changes;
}

// A payment recorded on an invoice, as the page saves it: the new payment
// after the last one, and the invoice and its client, whose figures moved.
json payment_recorded(json& page, int run) {
  json& payments = page["payments"];
  const std::string after = payments.back()["uuid"];
  json& invoice = page["docs"][(run * 7) % page["docs"].size()];
  json payment = {{"id", "pay-bench-" + std::to_string(run)},
                  {"uuid", "7e1f4a93-2b6c-4d8e-a5f0-" + std::to_string(100000000000 + run)},
                  {"amount", 1},
                  {"documentId", invoice["id"]},
                  {"saleId", invoice["saleId"]},
                  {"dateIso", "2024-06-02"},
                  {"method", "espèces"}};
  payments.push_back(payment);
  invoice["updatedAt"] = "2024-06-02T09:" + std::to_string(10 + run % 50) + ":00.000Z";
  json& client = page["clients"][1];
  client["updatedAt"] = invoice["updatedAt"];
  const auto sent = [](json record) {
    return json{{"records", json::array({std::move(record)})}, {"removed", json::array()}, {"placed", json::array()}};
  };
  json changes = collection_changes(page, "payments", json::array({payment}), json::array({json::array({payment["uuid"], after})}));
  changes["collections"]["docs"] = sent(invoice);
  changes["collections"]["clients"] = sent(client);
  return changes;
}

// Each guard's share of a save of changes, as the store runs it: with the
// indexes it keeps with the copy it wrote. One median per guard, in order.
std::vector<double> time_each_guard(const std::filesystem::path& home, int documents, int runs,
                                    json (*edit)(json& page, int run)) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ondrix::SavePipeline pipeline = ondrix::application_save_pipeline();
  std::vector<double> spent(pipeline.guards.size());
  for (std::size_t i = 0; i < pipeline.guards.size(); ++i) {
    pipeline.guards[i] = [guard = pipeline.guards[i], &ms = spent[i]](const ondrix::StoredSnapshot& stored, json& incoming,
                                                                      const ondrix::SaveContext& save) {
      const auto start = Clock::now();
      ondrix::Problem refused = guard(stored, incoming, save);
      ms += seconds_since(start) * 1000;
      return refused;
    };
  }
  ondrix::SnapshotStore store(ondrix::posix_file_system(), std::move(pipeline));
  json page = first_save(store, documents);
  std::vector<std::vector<double>> runs_of(spent.size());
  for (int run = 0; run <= runs; ++run) {
    std::fill(spent.begin(), spent.end(), 0.0);
    ondrix::Outcome saved = store.save_changes(edit(page, run));
    if (!saved.ok()) {
      std::fprintf(stderr, "save of changes failed: %s\n", saved.error().c_str());
      std::exit(1);
    }
    page["storageRevision"] = saved.value()["storageRevision"];
    page["savedAt"] = saved.value()["savedAt"];
    if (run == 0) continue;  // warms the caches and the indexes
    for (std::size_t i = 0; i < spent.size(); ++i) runs_of[i].push_back(spent[i]);
  }
  std::vector<double> medians;
  for (const std::vector<double>& each : runs_of) medians.push_back(median(each));
  return medians;
}

struct GuardTiming {
  double whole_ms;
  double kept_ms;
  double held_ms;
};

// The guards of one contact edit's save of changes, on the snapshot it
// stands for against the stored file, each time on a fresh copy of it.
GuardTiming time_guards(const std::filesystem::path& home, int documents, int runs) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ondrix::SnapshotStore store(ondrix::posix_file_system(), ondrix::application_save_pipeline());
  const json page = first_save(store, documents);
  const ondrix::SavePipeline pipeline = ondrix::application_save_pipeline();
  const std::optional<json> stored = ondrix::read_local_json(ondrix::posix_file_system(),
                                                             home / ondrix::kIdentifier / ondrix::kSnapshotFile).value();
  json changes = contact_edit(page, 0);
  const json incoming = ondrix::snapshot_with_changes(stored, changes).value();
  const ondrix::SaveContext whole{.costs_visible = true};
  const ondrix::SaveContext kept{.costs_visible = true, .kept = ondrix::KeptRecords(*stored, incoming, changes)};
  auto guards_ms = [&](const ondrix::SaveContext& save) {
    json snapshot = incoming;
    const auto start = Clock::now();
    for (const ondrix::SaveGuard& guard : pipeline.guards) {
      if (ondrix::Problem refused = guard(stored, snapshot, save)) {
        std::fprintf(stderr, "guard refused: %s\n", refused->c_str());
        std::exit(1);
      }
    }
    return seconds_since(start) * 1000;
  };
  // As the store judges it against a copy a save wrote: the lists the edit
  // carries over whole read once, as stored, with the indexes held with
  // that copy, made by the first run.
  const ondrix::CompactText held_text = ondrix::compact_text(*stored);
  const std::unordered_set<std::string> shared = ondrix::lists_carried_whole(held_text, changes);
  const json stored_part = held_text.parsed_without(shared);
  json carried = ondrix::snapshot_with_changes(held_text.parsed(), changes).value();
  const ondrix::StoredSnapshot judged(stored_part, carried, shared);
  ondrix::HeldIndexes indexes;
  const ondrix::SaveContext held{.costs_visible = true,
                                 .kept = ondrix::KeptRecords(stored_part, carried, changes),
                                 .stored_guarded = true,
                                 .held = &indexes};
  // The guards leave this edit's snapshot as it is, so every run judges the same.
  auto held_guards_ms = [&] {
    const auto start = Clock::now();
    for (const ondrix::SaveGuard& guard : pipeline.guards) {
      if (ondrix::Problem refused = guard(judged, carried, held)) {
        std::fprintf(stderr, "guard refused: %s\n", refused->c_str());
        std::exit(1);
      }
    }
    return seconds_since(start) * 1000;
  };
  std::vector<double> whole_runs, kept_runs, held_runs;
  for (int run = 0; run <= runs; ++run) {
    const double a = guards_ms(whole), b = guards_ms(kept), c = held_guards_ms();
    if (run == 0) continue;  // warms the caches, and makes the held indexes
    whole_runs.push_back(a);
    kept_runs.push_back(b);
    held_runs.push_back(c);
  }
  return {median(whole_runs), median(kept_runs), median(held_runs)};
}

// The size of a company as the page sends it back: with the cost of sales
// its first save froze into every invoice.
std::size_t saved_size(int documents) {
  json snapshot = company(documents);
  if (ondrix::economics_save_guard(std::nullopt, snapshot, true)) std::exit(1);
  return ondrix::compact_json(snapshot).size();
}

// The number of documents whose company is about the given size.
int documents_for(double megabytes) {
  const std::size_t base = saved_size(0);
  const std::size_t per_document = saved_size(200) - base;
  return std::max(1, static_cast<int>((megabytes * 1e6 - base) / (per_document / 200.0)));
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 20;
  const int small = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int large = argc > 3 ? std::atoi(argv[3]) : 50000;
  const std::filesystem::path home =
      argc > 4 ? std::filesystem::path(argv[4]) : std::filesystem::current_path() / "save-bench-data";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  const int documents = documents_for(megabytes);
  const Timing sized = time_saves(home, documents, 7);
  std::printf("%d documents, %.1f MB: save %.1f ms, floor %.1f ms (parse, write, flush): ratio %.2f (at most 2)\n",
              documents, sized.megabytes, sized.save_ms, sized.floor_ms, sized.save_ms / sized.floor_ms);

  const Timing few = time_saves(home, small, 7);
  const Timing many = time_saves(home, large, 5);
  std::printf("%d documents (%.1f MB): save %.1f ms; %d documents (%.1f MB): save %.1f ms: ratio %.2f (at most 12)\n",
              small, few.megabytes, few.save_ms, large, many.megabytes, many.save_ms, many.save_ms / few.save_ms);

  const std::pair<const char*, json (*)(json&, int)> timed[] = {{"one contact", contact_edited}, {"a payment", payment_recorded}};
  for (int documents : {2000, 20000}) {
    for (const auto& [name, edit] : timed) {
      const Timing changes = time_changes(home, documents, 5, edit);
      std::printf("%d documents: save of changes (%s) %.1f ms, crash-safe write %.1f ms: ratio %.2f; "
                  "peak while saving %.2fx the file\n",
                  documents, name, changes.save_ms, changes.floor_ms, changes.save_ms / changes.floor_ms, changes.peak_x_file);
    }
    const Timing after_restore = time_changes(home, documents, 5, contact_edited, restored);
    std::printf("%d documents: the first save of changes after a restore (one contact) %.1f ms, crash-safe write %.1f ms: "
                "ratio %.2f\n",
                documents, after_restore.save_ms, after_restore.floor_ms, after_restore.save_ms / after_restore.floor_ms);
  }
  for (int documents : {2000, 20000}) {
    const GuardTiming guards = time_guards(home, documents, 5);
    std::printf("%d documents: the guards of that save judged whole %.1f ms, knowing what was carried over %.1f ms, "
                "with the indexes held with the stored copy %.1f ms\n",
                documents, guards.whole_ms, guards.kept_ms, guards.held_ms);
  }
  const std::pair<const char*, json (*)(json&, int)> edits[] = {
      {"one contact", contact_edited}, {"a payment", payment_recorded}, {"a withholding's follow-up", withholding_follow_up},
      {"a draft added", draft_added}};
  for (int documents : {2000, 20000}) {
    for (const auto& [name, edit] : edits) {
      const std::vector<double> guards = time_each_guard(home, documents, 5, edit);
      std::printf("%d documents, save of changes (%s), each guard: contact %.2f ms, fiscal %.2f ms, images %.2f ms, "
                  "economics %.2f ms\n",
                  documents, name, guards[0], guards[1], guards[2], guards[3]);
    }
  }
  std::filesystem::remove_all(home);
  return 0;
}
