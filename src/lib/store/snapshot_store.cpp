#include "lib/store/snapshot_store.h"

#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "lib/json/background_release.h"
#include "lib/json/json_depth.h"
#include "lib/store/load_answer.h"
#include "lib/store/snapshot_changes.h"
#include "lib/store/unchanged_parts.h"
#include "lib/base/random_uuid.h"
#include "lib/base/utc_time.h"

#include <chrono>
#include <memory>

namespace ondrix {

// The local folder and the other programs' exclusion, taken once the store
// lock is held.
struct StoreFiles {
  std::filesystem::path folder;
  std::unique_ptr<FileLock> exclusion;
  std::filesystem::path snapshot() const { return folder / kSnapshotFile; }
};

namespace {

using nlohmann::json;

constexpr const char* kBusy = "La base locale est momentanément occupée";
constexpr const char* kRestoreBusy = "Base occupée";
constexpr const char* kSaveRevisionChanged =
    "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.";
constexpr const char* kRestoreRevisionChanged = "La base a changé ; rechargez avant de restaurer";
constexpr const char* kNotAnObject = "Base locale invalide";
constexpr const char* kInvalidBackup = "Sauvegarde invalide";
constexpr const char* kLoadInterrupted = "Lecture locale interrompue. Réessayez.";
constexpr const char* kStoreReadable = "La base locale est lisible : rechargez les données avant de restaurer";
constexpr const char* kSetAsideFailed = "Protection de la base endommagée impossible : ";
constexpr const char* kSaveInterrupted = "Enregistrement interrompu. Rechargez les données avant de réessayer.";
constexpr std::uint64_t kSettlementSchema = 9;

enum class StoreUse { read, change };

// The lock file is opened to be written, which a read-only folder refuses.
// No one can change such a folder either, so a read goes on without the
// other programs' exclusion and a change is refused at once.
Fallible<StoreFiles> open_store_files(FileSystem& fs, StoreUse use) {
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return Fallible<StoreFiles>::failure(folder.error());
  StoreFiles files{folder.value(), nullptr};
  Status locked = fs.lock(sibling(files.snapshot(), "lock"), files.exclusion);
  if (locked.code() == EROFS) {
    if (use == StoreUse::change) return Fallible<StoreFiles>::failure(kReadOnlyFolder);
    return Fallible<StoreFiles>::of(std::move(files));
  }
  if (!locked.ok()) return Fallible<StoreFiles>::failure("Verrouillage de la base locale impossible : " + locked.text());
  return Fallible<StoreFiles>::of(std::move(files));
}

bool at_settlement_schema(const json& snapshot) {
  if (!snapshot.is_object()) return false;
  auto version = snapshot.find("schemaVersion");
  if (version == snapshot.end()) return false;
  if (version->is_number_unsigned()) return version->get<std::uint64_t>() >= kSettlementSchema;
  return version->is_number_integer() && version->get<std::int64_t>() >= static_cast<std::int64_t>(kSettlementSchema);
}

// The snapshot as it was before its first save at the settlement schema,
// kept once and never overwritten: the held copy's bytes, which are the
// stored snapshot's text, so the company is not written out again.
Problem keep_copy_before_settlement_migration(FileSystem& fs, const std::filesystem::path& folder,
                                              const std::optional<json>& stored, const std::optional<CompactText>& held,
                                              const json& incoming) {
  if (!stored || !held || at_settlement_schema(*stored) || !at_settlement_schema(incoming)) return std::nullopt;
  const std::filesystem::path copy = folder / kSettlementMigrationCopy;
  FileInfo info;
  Status found = fs.stat(copy, info);
  if (found.ok()) return std::nullopt;
  if (!found.missing()) return "Lecture locale impossible : " + found.text();
  return write_local_bytes(fs, copy, held->text);
}

// A backup is outside input: it may nest no deeper than any other, though
// the company it replaces may be a stored file nested deeper.
bool is_backup_shape(const json& snapshot) {
  if (!snapshot.is_object() || nests_deeper_than(snapshot, kOutsideJsonDepth)) return false;
  auto company = snapshot.find("company");
  if (company == snapshot.end() || !company->is_object()) return false;
  for (const char* key : {"docs", "products", "clients", "stockMovements"}) {
    auto found = snapshot.find(key);
    if (found == snapshot.end() || !found->is_array()) return false;
  }
  return true;
}

// Moves the snapshot file and its previous version, whichever exist, to
// "corrupt-<uuid>" siblings of their own: nothing of an unreadable store is
// deleted, and the write that follows finds no "bak" to remove.
Problem set_aside(FileSystem& fs, const std::filesystem::path& file) {
  for (const auto& path : {file, sibling(file, "bak")}) {
    FileInfo info;
    Status found = fs.stat(path, info);
    if (found.missing()) continue;
    if (!found.ok()) return kSetAsideFailed + found.text();
    if (Status moved = fs.rename(path, sibling(file, "corrupt-" + random_uuid_v4())); !moved.ok()) {
      return kSetAsideFailed + moved.text();
    }
  }
  if (Status synced = fs.sync_folder(file.parent_path()); !synced.ok()) return kSetAsideFailed + synced.text();
  return std::nullopt;
}

// The whole companies a save parses and builds, handed to the store's
// release once it answers, whatever it answers.
struct SaveTrees {
  BackgroundRelease& release;
  std::optional<json> stored;
  std::optional<json> incoming;
  ~SaveTrees() {
    std::vector<json> trees;
    for (std::optional<json>* tree : {&stored, &incoming}) {
      if (*tree) trees.push_back(std::move(**tree));
    }
    release.release(std::move(trees));
  }
};

CompactText whole_text(const json& written) { return compact_text(written); }

// The stored revision of a held copy, read from its member alone.
std::uint64_t held_revision(const CompactText& held) {
  for (const CompactText::Member& member : held.members) {
    if (member.key != "storageRevision") continue;
    json stamp = json::object();
    stamp["storageRevision"] = json::parse(held.text.substr(member.begin, member.end - member.begin));
    return storage_revision(stamp);
  }
  return 0;
}

// The stamps a written snapshot carries, as a save answers them.
json stamps_of(const json& written) {
  return {{"savedAt", written["savedAt"]}, {"storageRevision", written["storageRevision"]}};
}

}  // namespace

std::uint64_t storage_revision(const json& snapshot) {
  if (!snapshot.is_object()) return 0;
  auto revision = snapshot.find("storageRevision");
  if (revision == snapshot.end() || !revision->is_number_integer()) return 0;
  if (revision->is_number_unsigned()) return revision->get<std::uint64_t>();
  const std::int64_t value = revision->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

Outcome SnapshotStore::load() {
  try {
    return load_held();
  } catch (...) {
    return Outcome::refusal(kLoadInterrupted);
  }
}

// The company read for the page is the store's held copy too, so the first
// save after a start parses that copy instead of reading the file again; and
// with costs shown the page is answered that copy's text, never a tree
// written out again.
Outcome SnapshotStore::load_held() {
  auto held = lock_.take();
  if (!held) return Outcome::refusal(kBusy);
  released_.wait();
  Fallible<StoreFiles> files = open_store_files(fs_, StoreUse::read);
  if (!files.ok()) return Outcome::refusal(files.error());
  // A file unchanged since it was last read or written here is the held copy
  // already: nothing is read or parsed unless the costs are hidden.
  const std::filesystem::path file = files.value().snapshot();
  std::optional<json> stored;
  if (!holds_current(file)) {
    if (Problem failed = read_again(file, stored)) return Outcome::refusal(*failed);
    if (!stored) return Outcome::answer(nullptr);
    // Anything but an object would be taken by the page for an empty company
    // and overwritten by the next save.
    if (!stored->is_object()) return Outcome::refusal(kNotAnObject);
  }

  Fallible<json> status = costs_.status();
  if (!status.ok()) return Outcome::refusal(status.error());
  const CompactText* held_text = stored_ && stored_->snapshot ? &*stored_->snapshot : nullptr;
  if (costs_visible(status.value()) && held_text) {
    handed_out_redacted_ = false;
    if (stored) {
      std::vector<json> tree;
      tree.push_back(std::move(*stored));
      released_.release(std::move(tree));
    }
    return Outcome::answer_text(text_with_member(*held_text, "costAccess", status.value()));
  }
  Fallible<json> view = cost_view(stored ? std::move(*stored) : held_text->parsed());
  if (!view.ok()) return Outcome::refusal(view.error());
  return Outcome::answer(std::move(view.value()));
}

void SnapshotStore::read_ahead() {
  try {
    auto held = lock_.take();
    if (!held) return;
    released_.wait();
    Fallible<StoreFiles> files = open_store_files(fs_, StoreUse::read);
    if (!files.ok() || holds_current(files.value().snapshot())) return;
    std::optional<json> stored;
    if (read_again(files.value().snapshot(), stored) || !stored) return;
    std::vector<json> tree;
    tree.push_back(std::move(*stored));
    released_.release(std::move(tree));
  } catch (...) {
  }
}

json SnapshotStore::held_member(const std::string& key) {
  auto held = lock_.take();
  if (!held || !stored_ || !stored_->snapshot) return nullptr;
  for (const CompactText::Member& member : stored_->snapshot->members) {
    if (member.key == key) return json::parse(stored_->snapshot->text.substr(member.begin, member.end - member.begin));
  }
  return nullptr;
}

Outcome SnapshotStore::save(json incoming) {
  try {
    return save_held(std::move(incoming));
  } catch (...) {
    return Outcome::refusal(kSaveInterrupted);
  }
}

Outcome SnapshotStore::save_changes(json changes) {
  try {
    return save_changes_held(std::move(changes));
  } catch (...) {
    return Outcome::refusal(kSaveInterrupted);
  }
}

Outcome SnapshotStore::save_held(json incoming) {
  auto held = lock_.take();
  if (!held) return Outcome::refusal(kBusy);
  released_.wait();
  SaveTrees trees{released_};
  Fallible<StoreFiles> files = open_with_stored_copy(trees.stored);
  if (!files.ok()) return Outcome::refusal(files.error());
  const std::filesystem::path file = files.value().snapshot();

  CompactText written;
  if (Problem refused =
          write_incoming(files.value().folder, costs_.status(), trees.stored, trees.stored, incoming, {}, whole_text,
                         written)) {
    return Outcome::refusal(*refused);
  }
  json answer = stamps_of(incoming);
  remember_written(file, std::move(written));

  // Cost-access view.
  Fallible<json> view = cost_view(std::move(incoming));
  if (!view.ok()) return Outcome::refusal(view.error());
  answer["snapshot"] = std::move(view.value());
  return Outcome::answer(std::move(answer));
}

Outcome SnapshotStore::save_changes_held(json changes) {
  auto held = lock_.take();
  if (!held) return Outcome::refusal(kBusy);
  released_.wait();
  SaveTrees trees{released_};
  Fallible<StoreFiles> files = open_store_files(fs_, StoreUse::change);
  if (!files.ok()) return Outcome::refusal(files.error());
  const std::filesystem::path file = files.value().snapshot();
  const bool held_current = holds_current(file);
  if (!held_current) {
    if (Problem failed = read_again(file, trees.stored)) return Outcome::refusal(*failed);
  }

  // The page holds its records as the last view handed out showed them: once
  // costs are shown or hidden otherwise, only the whole answer brings every
  // record of the page to the new view.
  const Fallible<json> status = costs_.status();
  if (status.ok() && costs_visible(status.value()) == handed_out_redacted_) {
    return Outcome::refusal(kSnapshotChangesStale);
  }
  // A list that the changes carry over whole from a copy a save wrote is
  // the stored list, and the guards leave it as it is: it is parsed once,
  // into the incoming snapshot, where the guards read it as stored; the
  // stored tree holds it as an empty list, which tells the steps after the
  // guards only that the key held a list. With costs hidden the guards put
  // the cost keys back from the whole stored tree.
  std::unordered_set<std::string> shared;
  if (held_current && stored_->guarded && stored_->snapshot && status.ok() && costs_visible(status.value())) {
    shared = lists_carried_whole(*stored_->snapshot, changes);
  }
  if (held_current && stored_->snapshot) trees.stored = stored_->snapshot->parsed_without(shared);
  // Made of a parse of the held text, quicker than a copy of the tree.
  std::optional<json> copy = stored_->snapshot ? std::optional<json>(stored_->snapshot->parsed()) : trees.stored;
  trees.incoming = snapshot_with_changes(std::move(copy), changes);
  if (!trees.incoming) return Outcome::refusal(kSnapshotChangesStale);
  json& incoming = *trees.incoming;
  const StoredSnapshot judged =
      shared.empty() ? StoredSnapshot(trees.stored) : StoredSnapshot(*trees.stored, incoming, shared);
  SaveContext save{.kept = KeptRecords(*trees.stored, incoming, changes), .stored_guarded = stored_->guarded};
  if (!shared.empty()) save.held = &stored_->indexes;
  // A copy a save wrote is already as the guards leave every value the page
  // did not send, so only the sent ones are written again.
  const WrittenText spliced = [&](const json& written) {
    return spliced_text(*stored_->snapshot, written, unchanged_parts(*trees.stored, written, changes));
  };
  CompactText written;
  if (Problem refused = write_incoming(files.value().folder, status, trees.stored, judged, incoming, std::move(save),
                                       stored_->guarded ? spliced : WrittenText(whole_text), written)) {
    return Outcome::refusal(*refused);
  }
  json answer = stamps_of(incoming);
  std::optional<UnsentRewrites> unsent;
  if (!stored_->guarded) unsent = unsent_rewrites(*trees.stored, incoming, changes);
  json sent_back = take_written_entries(incoming, changes);
  if (unsent) unsent->add_to(sent_back);
  // The lists carried over whole are written as they were held.
  remember_written(file, std::move(written), std::move(stored_->indexes).after_write(shared));

  // Cost-access view, of what was sent alone.
  Fallible<json> view = cost_view(std::move(sent_back));
  if (!view.ok()) return Outcome::refusal(view.error());
  answer["snapshot"] = rewritten_entries(std::move(view.value()), changes);
  return Outcome::answer(std::move(answer));
}

Problem SnapshotStore::write_incoming(const std::filesystem::path& folder, const Fallible<json>& status,
                                     const std::optional<json>& stored, const StoredSnapshot& judged,
                                     json& incoming, SaveContext save, const WrittenText& text,
                                     CompactText& written) {
  // Revision check.
  const std::uint64_t revision = stored ? storage_revision(*stored) : 0;
  if (storage_revision(incoming) != revision) return kSaveRevisionChanged;

  // Cost-access status.
  if (!status.ok()) return status.error();
  save.costs_visible = costs_visible(status.value()) && !handed_out_redacted_;

  // The application's guards, in their order.
  if (Problem refused = run_guards(judged, incoming, save)) return refused;

  // Safety copy.
  if (Problem failed = keep_copy_before_settlement_migration(fs_, folder, stored, stored_->snapshot, incoming)) {
    return failed;
  }

  // New revision.
  const std::string saved_at = now_text();
  if (!incoming.is_object()) return kNotAnObject;
  incoming["savedAt"] = saved_at;
  incoming["storageRevision"] = revision + 1;

  // Write.
  const auto began = std::chrono::steady_clock::now();
  auto text_made = began;
  const auto made = [&] {
    CompactText compact = text(incoming);
    text_made = std::chrono::steady_clock::now();
    return compact;
  };
  if (Problem failed = write_local_text(fs_, folder / kSnapshotFile, made, written)) {
    stored_.reset();
    return failed;
  }
  if (report_writes_) {
    report_writes_({written.text.size(), text_made - began, std::chrono::steady_clock::now() - text_made});
  }
  return std::nullopt;
}

Outcome SnapshotStore::clear() {
  if (Problem refused = costs_.guard()) return Outcome::refusal(*refused);
  auto held = lock_.take();
  if (!held) return Outcome::refusal(kBusy);
  Fallible<StoreFiles> files = open_store_files(fs_, StoreUse::change);
  if (!files.ok()) return Outcome::refusal(files.error());

  // The newest copy goes last, so that a stop half-way can never leave an
  // older copy to be brought back by the next read. A power cut may undo
  // removals in any order until the folder is flushed, so the older copies'
  // removal is flushed before the newest goes.
  const std::filesystem::path file = files.value().snapshot();
  auto remove = [&](const std::filesystem::path& path) {
    Status removed = fs_.remove(path);
    return removed.missing() ? Status() : removed;
  };
  Status s = remove(sibling(file, "tmp"));
  if (s.ok()) s = remove(sibling(file, "bak"));
  if (s.ok()) s = fs_.sync_folder(files.value().folder);
  if (s.ok()) s = remove(file);
  if (s.ok()) s = fs_.sync_folder(files.value().folder);
  if (!s.ok()) return Outcome::refusal("Suppression locale impossible : " + s.text());
  return Outcome::answer(nullptr);
}

Outcome SnapshotStore::restore(json incoming) {
  if (Problem refused = costs_.guard()) return Outcome::refusal(*refused);
  auto held = lock_.take();
  if (!held) return Outcome::refusal(kRestoreBusy);
  if (!is_backup_shape(incoming)) return Outcome::refusal(kInvalidBackup);
  // A record that every later save would refuse would make the restored
  // company impossible to save again.
  if (!restorable(incoming)) return Outcome::refusal(kInvalidBackup);
  Fallible<StoreFiles> files = open_store_files(fs_, StoreUse::change);
  if (!files.ok()) return Outcome::refusal(files.error());
  const std::filesystem::path file = files.value().snapshot();
  // A file unchanged since it was last read or written here is the held
  // copy, whose text is the company it replaces: neither read nor parsed.
  std::optional<json> stored;
  if (!holds_current(file)) {
    if (Problem failed = read_again(file, stored)) return Outcome::refusal(*failed);
  }
  const CompactText* held_text = stored_ && stored_->snapshot ? &*stored_->snapshot : nullptr;
  const std::uint64_t revision = held_text ? held_revision(*held_text) : stored ? storage_revision(*stored) : 0;
  if (storage_revision(incoming) != revision) return Outcome::refusal(kRestoreRevisionChanged);

  if (held_text || stored) {
    const auto copy = files.value().folder / ("before-restore-" + random_uuid_v4() + ".json");
    Problem failed = held_text ? write_local_bytes(fs_, copy, held_text->text) : write_local_json(fs_, copy, *stored);
    if (failed) return Outcome::refusal(*failed);
  }

  incoming["storageRevision"] = revision + 1;
  incoming["savedAt"] = now_text();
  incoming.erase("costAccess");
  if (Problem failed = write_restored(file, incoming)) return Outcome::refusal(*failed);
  return restored_answer(std::move(incoming));
}

Outcome SnapshotStore::recover(json incoming) {
  if (Problem refused = costs_.guard()) return Outcome::refusal(*refused);
  auto held = lock_.take();
  if (!held) return Outcome::refusal(kRestoreBusy);
  if (!is_backup_shape(incoming)) return Outcome::refusal(kInvalidBackup);
  if (!restorable(incoming)) return Outcome::refusal(kInvalidBackup);
  Fallible<StoreFiles> files = open_store_files(fs_, StoreUse::change);
  if (!files.ok()) return Outcome::refusal(files.error());
  const std::filesystem::path file = files.value().snapshot();

  // Only a store that a load refuses may be replaced without its revision:
  // a readable one goes through the restore and its checks.
  stored_.reset();
  LocalRead read = read_local_json_recovering(fs_, file);
  if (read.ok() && read.value() && read.value()->is_object()) return Outcome::refusal(kStoreReadable);
  if (Problem failed = set_aside(fs_, file)) return Outcome::refusal(*failed);

  incoming["storageRevision"] = 1;
  incoming["savedAt"] = now_text();
  incoming.erase("costAccess");
  if (Problem failed = write_restored(file, incoming)) return Outcome::refusal(*failed);
  return restored_answer(std::move(incoming));
}

// The written backup becomes the held copy, so the first save after it parses
// that copy instead of reading the file again. It is held only once the file
// is durable, and unguarded: a backup may hold records that the guards
// rewrite. A failed write may or may not have taken the name, so nothing is
// held then and the next command reads the file.
Problem SnapshotStore::write_restored(const std::filesystem::path& file, const json& incoming) {
  stored_.reset();
  CompactText written;
  if (Problem failed = write_local_text(fs_, file, [&] { return compact_text(incoming); }, written)) return failed;
  FileInfo info;
  if (fs_.stat(file, info).ok()) stored_ = StoredCopy{info, std::move(written), false, {}};
  return std::nullopt;
}

// The page sent the very snapshot written, less the stamps: with costs shown
// that is all it needs back, with the cost record, and the company never
// crosses again. Costs hidden since the guard ran make the page's copy other
// than what it may see, so then the view goes whole, as a save's would.
Outcome SnapshotStore::restored_answer(json written) {
  json answer = stamps_of(written);
  Fallible<json> view = cost_view(std::move(written));
  if (!view.ok()) return Outcome::refusal(view.error());
  answer["costAccess"] = view.value()["costAccess"];
  if (handed_out_redacted_) {
    answer["snapshot"] = std::move(view.value());
    return Outcome::answer(std::move(answer));
  }
  std::vector<json> tree;
  tree.push_back(std::move(view.value()));
  released_.release(std::move(tree));
  return Outcome::answer(std::move(answer));
}

SnapshotStore::SnapshotStore(FileSystem& fs, SavePipeline pipeline)
    : fs_(fs),
      own_costs_(pipeline.cost_lock(fs)),
      costs_(*own_costs_),
      pipeline_(std::move(pipeline)),
      clock_(std::chrono::system_clock::now) {}

SnapshotStore::SnapshotStore(FileSystem& fs, CostView& costs, SavePipeline pipeline, Clock clock)
    : fs_(fs), costs_(costs), pipeline_(std::move(pipeline)), clock_(std::move(clock)) {}

void SnapshotStore::report_writes(WriteReport report) { report_writes_ = std::move(report); }

Problem SnapshotStore::run_guards(const StoredSnapshot& stored, json& incoming, const SaveContext& save) {
  for (const SaveGuard& guard : pipeline_.guards) {
    if (Problem refused = guard(stored, incoming, save)) return refused;
  }
  return std::nullopt;
}

bool SnapshotStore::restorable(const json& snapshot) const {
  for (const RecordCheck& check : pipeline_.restorable) {
    if (check(snapshot)) return false;
  }
  return true;
}

std::string SnapshotStore::now_text() const { return rfc3339_utc(clock_()); }

Fallible<StoreFiles> SnapshotStore::open_with_stored_copy(std::optional<json>& stored) {
  Fallible<StoreFiles> files = open_store_files(fs_, StoreUse::change);
  if (!files.ok()) return files;
  if (Problem failed = read_stored(files.value().snapshot(), stored)) return Fallible<StoreFiles>::failure(*failed);
  return files;
}

bool SnapshotStore::holds_current(const std::filesystem::path& file) {
  FileInfo now;
  const bool present = fs_.stat(file, now).ok();
  return present && stored_ && stored_->file && stored_->file->device == now.device &&
         stored_->file->inode == now.inode && stored_->file->size == now.size &&
         stored_->file->modified_ns == now.modified_ns;
}

Problem SnapshotStore::read_stored(const std::filesystem::path& file, std::optional<json>& stored) {
  if (holds_current(file)) {
    if (stored_->snapshot) stored = stored_->snapshot->parsed();
    return std::nullopt;
  }
  return read_again(file, stored);
}

Problem SnapshotStore::read_again(const std::filesystem::path& file, std::optional<json>& stored) {
  stored_.reset();
  LocalRead read = read_local_json_recovering(fs_, file);
  if (!read.ok()) return read.error();
  stored = std::move(read.value());
  // Read again after a recovery from "bak", which replaced the file. Only an
  // object is held: anything else is read again at the next save, which
  // refuses or replaces it.
  FileInfo after;
  std::optional<FileInfo> identity;
  std::optional<CompactText> held;
  if (stored && stored->is_object()) {
    held = compact_text(*stored);
    if (fs_.stat(file, after).ok()) identity = after;
  }
  stored_ = StoredCopy{identity, std::move(held), false, {}};
  return std::nullopt;
}

void SnapshotStore::remember_written(const std::filesystem::path& file, CompactText written, HeldIndexes indexes) {
  stored_.reset();
  FileInfo info;
  if (fs_.stat(file, info).ok()) stored_ = StoredCopy{info, std::move(written), true, std::move(indexes)};
}

Fallible<json> SnapshotStore::cost_view(json snapshot) {
  Fallible<json> view = costs_.apply(std::move(snapshot));
  if (view.ok()) handed_out_redacted_ = !costs_visible(view.value()["costAccess"]);
  return view;
}

}  // namespace ondrix
