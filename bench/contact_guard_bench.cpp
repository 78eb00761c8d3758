// Times the contact guard inside save_snapshot on a company of 10,000
// contacts and 50,000 documents: the whole save (parse of the page's text,
// read of the stored snapshot, every guard, the crash-safe write) against the
// contact guard alone on the same stored and incoming snapshots, so the
// save without the guard is the difference. Two cases: an ordinary save
// (one contact edited, every other value unchanged), and the worst one,
// where every telephone and e-mail is new and goes through the rules.

#include "contact_validation/contact_guard.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 10'000;
constexpr int kDocuments = 50'000;

json contact(int i) {
  return {{"id", "cli-" + std::to_string(i)},
          {"uuid", "7d1c0c8e-5b7a-4c1e-9f3a-" + std::to_string(100000000000 + i)},
          {"name", "Société Ben Ammar & Fils " + std::to_string(i)},
          {"address", "Rue de Marseille, 1002 Tunis"},
          {"phone", i % 3 ? "+216 71 234 567" : "22 123 456"},
          {"whatsapp", i % 5 ? "" : "+33 6 12 34 56 78"},
          {"email", "contact" + std::to_string(i) + "@exemple.tn"}};
}

json document(int i) {
  json doc = {{"id", "doc-" + std::to_string(i)},
              {"uuid", "0b5e2f1a-77c4-4d2e-8a9b-" + std::to_string(100000000000 + i)},
              {"type", i % 4 ? "invoice" : "delivery"},
              {"status", i % 10 ? "validated" : "draft"},
              {"clientId", "cli-" + std::to_string(i % kContacts)},
              {"client", {{"name", "Société Ben Ammar"}, {"phone", "+216 71 234 567"}}},
              {"lines", json::array({{{"productId", "prd-1"}, {"qty", 2}, {"price", 49.9}, {"vat", 19}},
                                     {{"productId", "prd-2"}, {"qty", 1}, {"price", 12.5}, {"vat", 19}}})},
              {"totals", {{"ht", 112.3}, {"vat", 21.337}, {"stamp", 1.0}, {"total", 134.637}}}};
  if (i % 4 == 0) doc["recipientPhone"] = "98 765 432";
  return doc;
}

json company() {
  json snapshot = {{"schemaVersion", 9},
                   {"storageRevision", 0},
                   {"lang", "fr"},
                   {"company", {{"name", "Électricité Trabelsi"}, {"phone", "74 123 456"}, {"email", "contact@trabelsi.tn"}}},
                   {"products", json::array()},
                   {"stockMovements", json::array()}};
  json clients = json::array(), docs = json::array();
  for (int i = 0; i < kContacts; ++i) clients.push_back(contact(i));
  for (int i = 0; i < kDocuments; ++i) docs.push_back(document(i));
  snapshot["clients"] = std::move(clients);
  snapshot["docs"] = std::move(docs);
  return snapshot;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Timing {
  double save;
  double guard;
};

// The guard alone on the snapshot stored before the save and the page's
// snapshot just parsed, then the whole save of the same text, which runs the
// guard again among its steps.
Timing time_once(ondrix::SnapshotStore& store, const std::string& text, const std::optional<json>& stored,
                 std::uint64_t revision) {
  json incoming = json::parse(text);
  incoming["storageRevision"] = revision;
  auto start = Clock::now();
  ondrix::Problem refused = ondrix::contact_save_guard(stored, incoming);
  const double guard = seconds_since(start);
  if (refused) {
    std::fprintf(stderr, "guard refused: %s\n", refused->c_str());
    std::exit(1);
  }
  incoming = json();

  start = Clock::now();
  json parsed = json::parse(text);
  parsed["storageRevision"] = revision;
  ondrix::Outcome saved = store.save(std::move(parsed));
  const double save = seconds_since(start);
  if (!saved.ok()) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
    std::exit(1);
  }
  return {save, guard};
}

void report(const char* name, const std::vector<Timing>& runs) {
  std::vector<double> saves, guards;
  for (const Timing& t : runs) saves.push_back(t.save), guards.push_back(t.guard);
  const double save = median(saves) * 1000, guard = median(guards) * 1000;
  std::printf("%-34s %5zu %10.1f %10.1f %12.1f %8.1f%%\n", name, runs.size(), save, guard, save - guard,
              100 * guard / (save - guard));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path home = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path() / "contact-bench-data";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  constexpr int kRuns = 7;

  ondrix::SnapshotStore store(ondrix::posix_file_system(), ondrix::application_save_pipeline());
  json snapshot = company();
  std::printf("%zu contacts, %zu documents, %.1f MB\n", snapshot["clients"].size(), snapshot["docs"].size(),
              ondrix::compact_json(snapshot).size() / 1e6);
  std::printf("%-34s %5s %10s %10s %12s %9s\n", "case", "runs", "save ms", "guard ms", "without ms", "added");

  // Worst case: nothing stored, every value validated by the rules.
  std::vector<Timing> first;
  const std::string text = ondrix::compact_json(snapshot);
  for (int run = 0; run < kRuns; ++run) {
    std::filesystem::remove_all(home);
    first.push_back(time_once(store, text, std::nullopt, 0));
  }
  report("first save, every value checked", first);

  // Ordinary save: one contact's telephone edited since the stored copy.
  std::vector<Timing> edits;
  for (int run = 0; run <= kRuns; ++run) {
    ondrix::Outcome loaded = store.load();
    json stored = loaded.value();
    stored.erase("costAccess");
    json next = stored;
    next["clients"][run * 97]["phone"] = "+216 22 " + std::to_string(100 + run) + " 456";
    const Timing t = time_once(store, ondrix::compact_json(next), stored, ondrix::storage_revision(stored));
    if (run > 0) edits.push_back(t);  // the first one writes no "bak" and warms the caches
  }
  report("one contact edited", edits);
  std::filesystem::remove_all(home);
  return 0;
}
