// libFuzzer target over `save_snapshot` as the router calls it: the process's
// store, its revision check, its guards, its cached stored copy and its cost
// view, over real files in a private data folder. An input is the JSON text
// of a list of steps, run in order on an empty store:
//   an object            a snapshot to save (given the stored revision unless
//                        it carries `storageRevision` itself);
//   {"$edit": [...]}     the page's copy (the last snapshot handed out) with
//                        each [pointer, value] set and each [pointer] removed,
//                        saved;
//   {"$changes": [...]}  the same edits, sent as the page sends a save of
//                        changes against its copy: each list of distinct
//                        uuids as its differing records and the edits of its
//                        order, any other value whole;
//   {"$sent": value}     the value itself as the changes of a save, however
//                        malformed;
//   "hide", "show"       the team role stops or starts seeing costs, and the
//                        page loads again.
// After every save it checks: a refusal leaves the file's bytes as they were;
// an accepted save raises the revision by one; an accepted snapshot, sent back
// unchanged, is accepted again and stores the same company; the answer to a
// save of changes, merged into the page's copy as the page merges it, gives
// the file (where the page sees the costs); across every accepted save, whole
// or of changes, no validated document, payment or stored movement was lost
// or had a protected key changed; and the file a save of changes wrote is one
// the whole guards, run over it against itself, neither refuse nor rewrite.
// A failed check aborts with its reason.

#include "lib/connect/connect_status.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "lib/app/application_store.h"
#include "lib/app/save_pipeline.h"
#include "lib/store/snapshot_store.h"
#include "command_args.h"
#include "support/page_changes.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;
using ondrix::Outcome;

// The keys whose change across an accepted save is a fault, written out here
// rather than taken from the guard so that a slip in the guard's own lists
// shows.
const char* const kDocumentKeys[] = {
    "lines", "totals", "total", "currency", "type", "client", "clientSnapshot", "companySnapshot", "taxSettings",
    "fiscalSnapshot", "dateIso", "appearance", "recipientPhone", "driverName", "vehicleRegistration", "language",
    "reference", "footerNote", "paymentTerms", "pricesOnBl", "paymentId", "paymentAmount", "paymentWithheld",
    "withholdingReference", "paymentMethod", "paymentReference", "linkedDocumentId", "sourceDocumentId", "clientId",
    "creditOf", "creditMode"};
const char* const kPaymentKeys[] = {"amount",   "withheldAmount", "withholdingReference", "dateIso",
                                    "documentId", "documentUuid", "saleId",               "clientId",
                                    "client",   "currency",       "method",               "reference"};
const char* const kMovementMetadata[] = {"_sync",      "uuid",       "company_id",  "device_id",
                                         "created_at", "updated_at", "sync_status", "deleted_at"};

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "save_snapshot property broken: %s\n", what.c_str());
  std::abort();
}

// A data folder of the run's own, in memory where the machine has a tmpfs;
// never destroyed, so that the exit handler that removes it can still read it.
void use_private_data_home() {
  static const std::string* home = [] {
    const bool shm = std::filesystem::is_directory("/dev/shm");
    auto* pattern = new std::string(std::string(shm ? "/dev/shm" : "/tmp") + "/ondrix-fuzz-XXXXXX");
    if (!::mkdtemp(pattern->data())) fault("no private data folder");
    ::setenv("XDG_DATA_HOME", pattern->c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(*home); });
    return pattern;
  }();
}

std::filesystem::path snapshot_file() { return ondrix::local_data_folder() / ondrix::kSnapshotFile; }

std::optional<std::string> file_bytes() {
  std::ifstream in(snapshot_file(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::optional<json> stored_snapshot() {
  std::optional<std::string> bytes = file_bytes();
  if (!bytes) return std::nullopt;
  return json::parse(*bytes);
}

// The page's call: the arguments object read by key as the command table does.
Outcome save_snapshot(const json& snapshot) {
  ondrix::Payload payload{false, json{{"snapshot", snapshot}}};
  ondrix::Arguments args("save_snapshot", payload);
  return ondrix::snapshot_store().save(args.value("snapshot"));
}

Outcome save_snapshot_changes(const json& changes) {
  ondrix::Payload payload{false, json{{"changes", changes}}};
  ondrix::Arguments args("save_snapshot_changes", payload);
  return ondrix::snapshot_store().save_changes(args.stored_value("changes"));
}

// The team role, as the cost lock reads it from the Connect status file.
void set_role_sees_costs(bool sees) {
  const std::filesystem::path status = ondrix::local_data_folder() / ondrix::kConnectStatusFile;
  if (sees) {
    std::filesystem::remove(status);
    return;
  }
  std::filesystem::create_directories(status.parent_path());
  if (ondrix::write_local_json(ondrix::posix_file_system(), status, {{"memberActive", true}, {"role", "viewer"}})) {
    fault("the Connect status could not be written");
  }
}

const std::string& text(const json& record, const char* key) {
  static const std::string empty;
  if (!record.is_object()) return empty;
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get_ref<const std::string&>() : empty;
}

const json& list(const json& snapshot, const char* key) {
  static const json empty = json::array();
  if (!snapshot.is_object()) return empty;
  auto found = snapshot.find(key);
  return found != snapshot.end() && found->is_array() ? *found : empty;
}

// A member as compared here: its JSON text (numbers keep their kind), or
// nothing when absent.
std::optional<std::string> member_text(const json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  return found->dump();
}

// The k-th record of the list whose id text is `id`.
const json* kth_with_id(const json& records, const std::string& id, std::size_t k) {
  for (const json& record : records) {
    if (text(record, "id") == id && k-- == 0) return &record;
  }
  return nullptr;
}

json without_metadata(json movement) {
  if (movement.is_object()) {
    for (const char* key : kMovementMetadata) movement.erase(key);
  }
  return movement;
}

// What an accepted save may not do to what was stored before it.
void check_history_kept(const json& before, const json& after) {
  std::map<std::string, std::size_t> seen;
  for (const json& kept : list(before, "docs")) {
    const std::string& id = text(kept, "id");
    const std::size_t k = seen[id]++;
    if (text(kept, "status") == "draft") continue;
    const json* now = kth_with_id(list(after, "docs"), id, k);
    if (!now) fault("validated document " + id + " lost");
    if (text(*now, "status") == "draft") fault("validated document " + id + " became a draft");
    for (const char* key : kDocumentKeys) {
      if (member_text(kept, key) != member_text(*now, key)) fault("validated document " + id + " changed " + key);
    }
    if (!text(kept, "saleId").empty() && member_text(kept, "saleId") != member_text(*now, "saleId")) {
      fault("validated document " + id + " changed saleId");
    }
  }
  for (const json& kept : list(before, "payments")) {
    const std::string& id = text(kept, "id");
    const json* now = kth_with_id(list(after, "payments"), id, 0);
    if (!now) fault("payment " + id + " lost");
    for (const char* key : kPaymentKeys) {
      if (member_text(kept, key) != member_text(*now, key)) fault("payment " + id + " changed " + key);
    }
  }
  seen.clear();
  for (const json& kept : list(before, "stockMovements")) {
    const std::string& id = text(kept, "id");
    const json* now = kth_with_id(list(after, "stockMovements"), id, seen[id]++);
    if (!now) fault("movement " + id + " lost");
    if (without_metadata(kept).dump() != without_metadata(*now).dump()) fault("movement " + id + " changed");
  }
}

json without_stamp(json snapshot) {
  snapshot.erase("savedAt");
  snapshot.erase("storageRevision");
  return snapshot;
}

// One save, whole or of changes, and what must hold around every save: the
// file after it, or nothing when the save was refused.
std::optional<json> checked_save(const std::function<Outcome()>& save) {
  const std::optional<std::string> bytes_before = file_bytes();
  const std::optional<json> before = stored_snapshot();
  Outcome saved = save();
  if (!saved.ok()) {
    if (file_bytes() != bytes_before) fault("a refused save (" + saved.error() + ") changed the file");
    return std::nullopt;
  }
  std::optional<json> written = stored_snapshot();
  if (!written) fault("an accepted save left no file");
  const std::uint64_t revision = before ? ondrix::storage_revision(*before) : 0;
  if (ondrix::storage_revision(*written) != revision + 1) fault("an accepted save did not raise the revision by one");
  if (before) check_history_kept(*before, *written);
  return written;
}

// A file a save of changes wrote is one the whole guards keep as it is: saved
// whole against itself, costs shown or hidden, nothing is refused or rewritten.
void check_guarded_fixpoint(const json& written) {
  const ondrix::SavePipeline pipeline = ondrix::application_save_pipeline();
  for (bool visible : {true, false}) {
    json again = written;
    for (const ondrix::SaveGuard& guard : pipeline.guards) {
      if (ondrix::Problem refused = guard(written, again, ondrix::SaveContext{.costs_visible = visible})) {
        fault("the whole guards refuse the file a save of changes wrote: " + *refused);
      }
    }
    if (again != written) fault("the whole guards rewrite the file a save of changes wrote");
  }
}

// A save of changes of the page's `next` snapshot, or of a message however
// malformed (no `next`). The page then holds the answer merged into what it
// sent, which, where it sees the costs, is the file itself; after a message
// of the fuzzer's own, it loads again.
std::optional<json> save_changes_and_check(const json& changes, const std::optional<json>& copy,
                                           const std::optional<json>& next) {
  Outcome saved = Outcome::refusal("");
  const std::optional<json> written = checked_save([&] { return saved = save_snapshot_changes(changes); });
  if (!written) return std::nullopt;
  check_guarded_fixpoint(*written);
  if (!next) {
    Outcome loaded = ondrix::snapshot_store().load();
    if (!loaded.ok()) fault("the company saved as changes does not load: " + loaded.error());
    return loaded.value();
  }
  json merged = ondrix::testing::merged_copy(*copy, *next, saved.value());
  json file = merged;
  file.erase("costAccess");
  if (merged["costAccess"].value("allowed", false) && file != *written) {
    fault("the answer merged into the page's copy is not the file");
  }
  return merged;
}

// One whole save of the page. Answers the snapshot handed back to the page
// when the save is accepted.
std::optional<json> save_and_check(const json& snapshot) {
  Outcome saved = Outcome::refusal("");
  const std::optional<json> written = checked_save([&] { return saved = save_snapshot(snapshot); });
  if (!written) return std::nullopt;

  const json& handed = saved.value()["snapshot"];
  Outcome again = save_snapshot(handed);
  if (!again.ok()) fault("the accepted snapshot, sent back unchanged, was refused: " + again.error());
  const std::optional<json> rewritten = stored_snapshot();
  if (!rewritten || without_stamp(*rewritten).dump() != without_stamp(*written).dump()) {
    fault("the accepted snapshot, sent back unchanged, stored another company");
  }
  return again.value()["snapshot"];
}

// The page's copy with the step's edits; nothing when an edit does not apply.
std::optional<json> edited(const json& page, const json& edits) {
  if (!edits.is_array()) return std::nullopt;
  json copy = page;
  try {
    for (const json& edit : edits) {
      if (!edit.is_array() || edit.empty() || edit.size() > 2 || !edit[0].is_string()) return std::nullopt;
      const json::json_pointer at(edit[0].get<std::string>());
      if (edit.size() == 2) {
        copy[at] = edit[1];
        continue;
      }
      if (at.empty()) return std::nullopt;
      json& parent = copy.at(at.parent_pointer());
      if (parent.is_object()) parent.erase(at.back());
      else if (parent.is_array()) parent.erase(std::stoul(at.back()));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return copy;
}

// Back to an empty store whose last copy handed out showed the costs.
void start_empty() {
  set_role_sees_costs(true);
  if (file_bytes()) (void)ondrix::snapshot_store().load();
  std::filesystem::remove_all(ondrix::local_data_folder());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  use_private_data_home();
  const json steps = json::parse(data, data + size, nullptr, false);
  if (steps.is_discarded() || !steps.is_array()) return 0;
  start_empty();

  json page = nullptr;  // what the page holds: the last snapshot handed to it
  for (const json& step : steps) {
    if (step == "hide" || step == "show") {
      set_role_sees_costs(step == "show");
      Outcome loaded = ondrix::snapshot_store().load();
      if (loaded.ok()) page = loaded.value();
      continue;
    }
    if (!step.is_object()) continue;
    if (auto sent = step.find("$sent"); sent != step.end()) {
      if (std::optional<json> loaded = save_changes_and_check(*sent, std::nullopt, std::nullopt)) page = std::move(*loaded);
      continue;
    }
    if (auto edits = step.find("$changes"); edits != step.end()) {
      const std::optional<json> next = edited(page, *edits);
      if (!next || !page.is_object() || !next->is_object()) continue;
      const json changes = ondrix::testing::page_changes(page, *next, "2026-03-01T10:00:00.000Z");
      if (std::optional<json> merged = save_changes_and_check(changes, page, next)) page = std::move(*merged);
      continue;
    }
    std::optional<json> snapshot = step;
    if (auto edits = step.find("$edit"); edits != step.end()) snapshot = edited(page, *edits);
    if (!snapshot) continue;
    if (snapshot->is_object() && !snapshot->contains("storageRevision")) {
      const std::optional<json> stored = stored_snapshot();
      (*snapshot)["storageRevision"] = stored ? ondrix::storage_revision(*stored) : 0;
    }
    if (std::optional<json> handed = save_and_check(*snapshot)) page = std::move(*handed);
  }
  return 0;
}
