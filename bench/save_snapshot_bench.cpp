// Times save_snapshot on companies of about 1, 5 and 20 MB against the least
// any durable save must do on this machine: parse the page's text once, write
// the same bytes and flush them to disk.

#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"

#include <fcntl.h>
#include <unistd.h>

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

json client(int i) {
  return {{"id", "cli-" + std::to_string(i)},
          {"uuid", "7d1c0c8e-5b7a-4c1e-9f3a-" + std::to_string(100000000000 + i)},
          {"name", "Société Ben Ammar & Fils " + std::to_string(i)},
          {"taxId", "1234567/A/M/000"},
          {"address", "Rue de Marseille, 1002 Tunis"},
          {"phone", "+216 71 234 567"},
          {"email", "contact" + std::to_string(i) + "@exemple.tn"},
          {"_sync", {{"device_id", "3f0a"}, {"version", i}}}};
}

json product(int i) {
  return {{"id", "prd-" + std::to_string(i)},
          {"ref", "WIN-P" + std::to_string(i)},
          {"name", "Câble électrique rigide 2,5 mm² — lot " + std::to_string(i)},
          {"nameAr", "كابل كهربائي"},
          {"unit", "m"},
          {"price", 1.85 + i % 17},
          {"vat", 19},
          {"fodecApplicable", i % 3 == 0},
          {"purchasePrice", 1.2 + i % 11},
          {"economics", {{"cost", 1.234567}, {"knownValue", 120.5}, {"stock", 80 + i % 40}}}};
}

json document(int i) {
  json lines = json::array();
  for (int l = 0; l < 6; ++l) {
    lines.push_back({{"lineId", "ln-" + std::to_string(i) + "-" + std::to_string(l)},
                     {"productId", "prd-" + std::to_string((i + l) % 400)},
                     {"product", "Disjoncteur différentiel 40 A 30 mA"},
                     {"qty", 1 + l},
                     {"price", 49.9 + l},
                     {"vat", 19},
                     {"discountPercent", l % 2 ? 5 : 0},
                     {"economics", {{"unitCost", 31.456789}, {"costTotal", 94.370367}}}});
  }
  return {{"id", "doc-" + std::to_string(i)},
          {"type", "invoice"},
          {"number", "WIN-FAC-2024-" + std::to_string(i)},
          {"date", "2024-05-14"},
          {"status", "validated"},
          {"clientId", "cli-" + std::to_string(i % 250)},
          {"company", {{"tradeName", "Électricité Trabelsi"}, {"taxId", "7654321/B/A/M/000"}, {"address", "Sfax"}}},
          {"client", client(i % 250)},
          {"fiscal", {{"version", 2}, {"currency", "TND"}, {"decimals", 3}, {"stamp", 1.0}}},
          {"lines", lines},
          {"totals", {{"ht", 412.35}, {"fodec", 4.124}, {"vat", 79.13}, {"stamp", 1.0}, {"total", 496.604}}}};
}

json movement(int i) {
  return {{"id", "mvt-" + std::to_string(i)},
          {"kind", i % 4 ? "sale" : "entry"},
          {"date", "2024-05-14T10:21:33+01:00"},
          {"deviceLabel", "PC Windows"},
          {"lines", json::array({{{"productId", "prd-" + std::to_string(i % 400)}, {"qty", 3}, {"unitCost", 1.456}}})}};
}

// A company whose compact text is at least the given size.
std::string company_text(std::size_t bytes) {
  json snapshot = {{"schemaVersion", 9}, {"storageRevision", 0}, {"company", {{"tradeName", "Électricité Trabelsi"}}}};
  json clients = json::array(), products = json::array();
  for (int i = 0; i < 250; ++i) clients.push_back(client(i));
  for (int i = 0; i < 400; ++i) products.push_back(product(i));
  snapshot["clients"] = clients;
  snapshot["products"] = products;
  json docs = json::array(), movements = json::array();
  std::string text;
  // Grow in steps of a tenth of what is still missing, so the company is
  // serialized a few dozen times rather than once per document.
  int next = 0;
  for (text = ondrix::compact_json(snapshot); text.size() < bytes;) {
    const std::size_t per_document = text.size() / std::max(next, 1);
    const int step = std::max<int>(50, static_cast<int>((bytes - text.size()) / std::max<std::size_t>(per_document, 1) / 10));
    for (int i = 0; i < step; ++i, ++next) {
      docs.push_back(document(next));
      movements.push_back(movement(next));
    }
    snapshot["docs"] = docs;
    snapshot["stockMovements"] = movements;
    text = ondrix::compact_json(snapshot);
  }
  return text;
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

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path home = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path() / "save-bench-data";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  ondrix::SnapshotStore store(ondrix::posix_file_system());
  std::printf("%8s %10s %12s %12s %7s\n", "size MB", "runs", "save ms", "floor ms", "ratio");
  for (std::size_t megabytes : {1, 5, 20}) {
    std::filesystem::remove_all(home);
    const std::string text = company_text(megabytes * 1'000'000);
    const int runs = megabytes >= 20 ? 7 : 15;
    std::vector<double> saves, floors;
    for (int run = 0; run <= runs; ++run) {
      auto start = Clock::now();
      json incoming = json::parse(text);
      incoming["storageRevision"] = run;
      ondrix::Outcome saved = store.save(std::move(incoming));
      double save = seconds_since(start);
      if (!saved.ok()) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
        return 1;
      }

      start = Clock::now();
      json parsed = json::parse(text);
      write_and_flush(home / "floor.json", text);
      double floor = seconds_since(start);
      if (run == 0) continue;  // the first save writes no "bak" and warms the caches
      saves.push_back(save);
      floors.push_back(floor);
    }
    double save = median(saves) * 1000, floor = median(floors) * 1000;
    std::printf("%8.1f %10d %12.1f %12.1f %7.2f\n", text.size() / 1e6, runs, save, floor, save / floor);
  }
  std::filesystem::remove_all(home);
  return 0;
}
