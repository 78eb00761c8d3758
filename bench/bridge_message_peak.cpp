// What one bridge message makes the host hold: the peak of the process's
// resident memory above what it held before the message arrived, as a
// multiple of the message's size. Each message runs in a child process of its
// own, as the host handles it: the bridge reads the text (a copy, as the web
// view hands it over), long text arguments arrive in parts of 4 MiB, the
// command table's command runs over the real store in a private data folder,
// and its answer is written out as the reply's text.
//
//   bridge_message_peak [megabytes=100]
//
// The messages: a save of changes whose `set` holds that many megabytes of
// zeros, a save of changes sending records of about 30 bytes each to that
// size, a whole save of a company of invoices of that size (and the same
// company's save of changes adding one invoice), and one text argument of
// that size.

#include "bridge_message.h"
#include "lib/app/command_table.h"
#include "lib/files/local_folder.h"
#include "transfers.h"
#include "support/resident_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using ondrix::bench::reset_peak;
using ondrix::bench::status_kib;

using nlohmann::json;

constexpr const char* kKey = "bench";
constexpr std::size_t kPart = std::size_t{4} << 20;

// The bridge's copy of the page's message goes once it is read, as the
// bridge frees the web view's text.
ondrix::Outcome run(const std::string& sent) {
  std::string text = sent;
  ondrix::BridgeMessage read;
  std::optional<std::string> refused = ondrix::read_bridge_message(text, kKey, read);
  std::string().swap(text);
  if (refused) return ondrix::Outcome::refusal(*refused);
  auto& call = std::get<ondrix::BridgeCall>(read);
  for (const ondrix::Command& command : ondrix::application_commands()) {
    if (command.name == call.name) return ondrix::run_body(command, std::move(call.payload));
  }
  return ondrix::Outcome::refusal("no such command");
}

// One long text argument, sent in parts ahead of its call.
ondrix::Outcome run_in_parts(const std::string& name, const std::string& member, const std::string& text) {
  ondrix::Transfers transfers;
  for (std::size_t at = 0, index = 0; at < text.size(); at += kPart, ++index) {
    json part = {{"key", kKey}, {"transfer", 1}, {"member", member}, {"index", index}, {"part", text.substr(at, kPart)}};
    ondrix::BridgeMessage read;
    if (auto refused = ondrix::read_bridge_message(part.dump(), kKey, read)) return ondrix::Outcome::refusal(*refused);
    if (auto refused = transfers.add(std::move(std::get<ondrix::BridgePart>(read)))) return ondrix::Outcome::refusal(*refused);
  }
  ondrix::BridgeMessage read;
  json call_message = {{"key", kKey}, {"name", name}, {"bytes", false}, {"args", {{"operation", "unlock"}}}, {"transfer", 1}};
  if (auto refused = ondrix::read_bridge_message(call_message.dump(), kKey, read)) return ondrix::Outcome::refusal(*refused);
  auto& call = std::get<ondrix::BridgeCall>(read);
  if (auto refused = transfers.complete(call)) return ondrix::Outcome::refusal(*refused);
  for (const ondrix::Command& command : ondrix::application_commands()) {
    if (command.name == call.name) return ondrix::run_body(command, std::move(call.payload));
  }
  return ondrix::Outcome::refusal("no such command");
}

// The reply's text, as the bridge writes it.
std::size_t reply_size(const ondrix::Outcome& outcome) {
  std::string text = outcome.ok() ? "{\"value\":" + outcome.value().dump() : "{\"error\":" + json(outcome.error()).dump();
  text += '}';
  return text.size();
}

json invoice(int i) {
  const std::string n = std::to_string(i);
  json lines = json::array();
  for (int l = 0; l < 4; ++l) {
    lines.push_back({{"lineId", "l" + n + "-" + std::to_string(l)}, {"product", "Câble électrique rigide 2,5 mm²"},
                     {"qty", 3 + l}, {"price", 12.5 + l}, {"vat", 19}, {"unit", "m"}});
  }
  return {{"id", "BROUILLON-" + n}, {"uuid", "doc-" + n}, {"type", "invoice"}, {"status", "draft"},
          {"currency", "TND"}, {"dateIso", "2025-03-14"}, {"client", "Société Ben Ammar & Fils"},
          {"clientId", "cli-" + std::to_string(i % 250)}, {"lines", std::move(lines)},
          {"totals", {{"ht", 150.5}, {"tva", 28.595}, {"total", 180.095}}}, {"total", 180.095}};
}

json company_of(std::size_t bytes) {
  json snapshot = {{"schemaVersion", 10}, {"company", {{"legalName", "Atelier Ben Salah"}, {"currency", "TND"}}},
                   {"clients", json::array()}, {"products", json::array()}, {"stockMovements", json::array()},
                   {"docs", json::array()}, {"storageRevision", 0}};
  const std::size_t each = invoice(0).dump().size();
  for (std::size_t i = 0; i < bytes / each; ++i) snapshot["docs"].push_back(invoice(static_cast<int>(i)));
  return snapshot;
}

std::string message(const char* name, json args) {
  return json{{"key", kKey}, {"name", name}, {"bytes", false}, {"args", std::move(args)}}.dump();
}

// A store holding a small company, or the given one, and the changes' base.
json stored_base(const json& company) {
  ondrix::Outcome saved = run(message("save_snapshot", {{"snapshot", company}}));
  if (!saved.ok()) {
    std::fprintf(stderr, "the company did not save: %s\n", saved.error().c_str());
    std::exit(1);
  }
  return {{"storageRevision", saved.value()["storageRevision"]}, {"savedAt", saved.value()["savedAt"]}};
}

struct Case {
  const char* name;
  // Prepares the store and answers the message, or runs it in parts.
  std::function<std::string()> prepare;
  std::function<ondrix::Outcome(const std::string&)> send = run;
};

void measure(const Case& entry) {
  const pid_t child = fork();
  if (child == 0) {
    std::string text = entry.prepare();
    const std::size_t idle = status_kib("VmRSS:");
    reset_peak();
    ondrix::Outcome outcome = entry.send(text);
    const std::size_t answered = reply_size(outcome);
    const std::size_t peak = status_kib("VmHWM:");
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    const double above = static_cast<double>(peak - idle) * 1024 / 1e6;
    std::printf("%-52s %8.1f MB  %-9s peak above idle %8.1f MB  %5.1fx  (answer %zu bytes)%s%s\n", entry.name,
                megabytes, outcome.ok() ? "accepted" : "refused", above, above / megabytes, answered,
                outcome.ok() ? "" : ": ", outcome.ok() ? "" : outcome.error().substr(0, 80).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
  const std::size_t bytes = megabytes * 1000000;
  char folder[] = "/tmp/ondrix-peak-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_DATA_HOME", folder, 1);
  auto fresh = [] { std::filesystem::remove_all(ondrix::local_data_folder()); };
  const json small = company_of(20000);

  const std::vector<Case> cases = {
      {"save of changes: zeros in `set`",
       [&] {
         fresh();
         json base = stored_base(small);
         std::string zeros = "[";
         for (std::size_t i = 0; zeros.size() < bytes; ++i) zeros += i ? ",0" : "0";
         zeros += "]";
         const std::string head = json{{"base", base}, {"remove", json::array()}, {"collections", json::object()}}.dump();
         return std::string("{\"key\":\"bench\",\"name\":\"save_snapshot_changes\",\"args\":{\"changes\":") +
                head.substr(0, head.size() - 1) + ",\"set\":{\"zeros\":" + zeros + "}}}}";
       }},
      {"save of changes: small records",
       [&] {
         fresh();
         json base = stored_base(small);
         json records = json::array();
         json placed = json::array();
         json last = small["docs"].empty() ? json() : small["docs"].back()["uuid"];
         for (std::size_t i = 0, size = 0; size < bytes; ++i) {
           json record = {{"uuid", "r" + std::to_string(i)}, {"n", i}};
           size += record.dump().size() + 1 + 2 * (std::to_string(i).size() + 4);
           placed.push_back({record["uuid"], last});
           last = record["uuid"];
           records.push_back(std::move(record));
         }
         json docs = {{"records", std::move(records)}, {"removed", json::array()}, {"placed", std::move(placed)}};
         json changes = {{"base", base}, {"set", json::object()}, {"remove", json::array()},
                         {"collections", {{"docs", std::move(docs)}}}};
         return message("save_snapshot_changes", {{"changes", std::move(changes)}});
       }},
      {"whole save of a company of invoices",
       [&] {
         fresh();
         return message("save_snapshot", {{"snapshot", company_of(bytes)}});
       }},
      {"save of changes adding one invoice to that company",
       [&] {
         fresh();
         json company = company_of(bytes);
         json base = stored_base(company);
         json added = invoice(-1);
         json docs = {{"records", json::array({added})},
                      {"removed", json::array()},
                      {"placed", {{added["uuid"], company["docs"].back()["uuid"]}}}};
         json changes = {{"base", base}, {"set", json::object()}, {"remove", json::array()},
                         {"collections", {{"docs", std::move(docs)}}}};
         return message("save_snapshot_changes", {{"changes", std::move(changes)}});
       }},
      {"one long text argument (the cost code), in parts",
       [&] { return std::string(bytes, '7'); },
       [](const std::string& text) { return run_in_parts("cost_access", "pin", text); }},
  };
  for (const Case& entry : cases) measure(entry);
  std::filesystem::remove_all(folder);
  return 0;
}
