#pragma once

#include "lib/base/fail_stop_mutex.h"
#include "lib/base/outcome.h"
#include "lib/files/compact_text.h"
#include "lib/files/file_system.h"
#include "lib/json/background_release.h"
#include "lib/store/cost_view.h"
#include "lib/store/save_pipeline.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace ondrix {

inline constexpr const char* kSnapshotFile = "company.snapshot.json";
inline constexpr const char* kSettlementMigrationCopy = "before-settlement-migration.json";

struct StoreFiles;

// The stored revision of a snapshot: its `storageRevision` when that is a
// non-negative integer, else 0.
std::uint64_t storage_revision(const nlohmann::json& snapshot);

// The company snapshot file and the commands that own it. Every command
// holds the store lock, and an exclusive lock on a file beside the snapshot so
// that a second running copy of the program waits too, from its first read to
// its last write.
class SnapshotStore {
 public:
  // The instant a save or restore stamps into `savedAt`.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // What a save's write of the company took: its text made, then that text
  // put in place of the file with the crash-safe protocol.
  struct WriteSteps {
    std::size_t bytes;
    std::chrono::steady_clock::duration text;
    std::chrono::steady_clock::duration write;
  };
  using WriteReport = std::function<void(const WriteSteps&)>;

  // With a cost lock of its own, locked at start like the program's.
  SnapshotStore(FileSystem& fs, SavePipeline pipeline);
  SnapshotStore(FileSystem& fs, CostView& costs, SavePipeline pipeline, Clock clock = std::chrono::system_clock::now);

  Outcome load();
  // Reads the stored company into the held copy as a load does, so that the
  // page's first load finds it read: the program starts it while its window
  // and page start. A read that fails is left to that load, which reads again
  // and answers what fails.
  void read_ahead();
  // One top-level member of the company the store holds, null when it holds
  // none or the member is absent: what a caller reads of a load answered as
  // text, without parsing the whole company.
  nlohmann::json held_member(const std::string& key);
  Outcome save(nlohmann::json incoming);
  // The save of a page that sends only what changed since the stored version
  // its copy came from (see snapshot_changes.h); it answers only what the
  // save rewrote of what was sent.
  Outcome save_changes(nlohmann::json changes);
  Outcome clear();
  Outcome restore(nlohmann::json incoming);
  // The way out of a store that no load can read: the unreadable files are
  // moved aside, kept, and the backup becomes the stored snapshot.
  Outcome recover(nlohmann::json incoming);
  // Told of every save's write once it is on the disk, before the save
  // answers. The benchmarks take that write as the floor of a save; the
  // program tells no one. Set before the first command runs.
  void report_writes(WriteReport report);

 private:
  Outcome load_held();
  Outcome save_held(nlohmann::json incoming);
  Outcome save_changes_held(nlohmann::json changes);
  // A restore's or a recovery's write of the backup, stamped, as the file.
  Problem write_restored(const std::filesystem::path& file, const nlohmann::json& incoming);
  // What a restore or a recovery answers of the snapshot it wrote.
  Outcome restored_answer(nlohmann::json written);
  // The text of the snapshot a save writes, as compact_text makes it.
  using WrittenText = std::function<CompactText(const nlohmann::json& written)>;
  // The steps of every save from the revision check to the write, on the
  // incoming snapshot against the stored one: leaves it as written, stamped,
  // and its text, as `text` makes it, in `written`. The cost-access status is
  // read once by the caller, so that every step of one save sees the same;
  // its error still comes after the revision check. `save` holds what the
  // caller knows of the records; the costs' visibility is filled in here.
  // The guards read the stored snapshot through `judged`, the same snapshot
  // as `stored` but for what it shares with the incoming one.
  Problem write_incoming(const std::filesystem::path& folder, const Fallible<nlohmann::json>& status,
                         const std::optional<nlohmann::json>& stored, const StoredSnapshot& judged,
                         nlohmann::json& incoming, SaveContext save, const WrittenText& text, CompactText& written);

  // The view handed out with costs redacted, or not, under the store lock.
  Fallible<nlohmann::json> cost_view(nlohmann::json snapshot);
  // The snapshot the file holds, in `stored`: parsed from stored_, or read
  // from the file when it changed since it was last read or written here.
  Problem read_stored(const std::filesystem::path& file, std::optional<nlohmann::json>& stored);
  // Whether the held copy is still the file's: the same file, of the same
  // size and modification time.
  bool holds_current(const std::filesystem::path& file);
  // The file read and held again, whatever was held.
  Problem read_again(const std::filesystem::path& file, std::optional<nlohmann::json>& stored);
  // The store's files, once the lock is held, with the snapshot they hold.
  Fallible<StoreFiles> open_with_stored_copy(std::optional<nlohmann::json>& stored);
  void remember_written(const std::filesystem::path& file, CompactText written, HeldIndexes indexes = {});

  // The stored snapshot as its file's text, so that a save does not read the
  // whole company again, and between saves the host holds about the file's
  // size rather than a parsed tree six times as large; valid while the file
  // is the same file, of the same size and modification time.
  struct StoredCopy {
    std::optional<FileInfo> file;  // none: no file to compare with, read again
    // Held whenever the file holds an object: its text as compact_text makes
    // it, written afresh from a file read, so every later save that copies
    // its bytes copies what writing the tree would.
    std::optional<CompactText> snapshot;
    // Written by a save, so every record of it already passed the guards: a
    // file a restore, a recovery or an earlier version wrote may hold records
    // that the guards rewrite even when the page did not send them.
    bool guarded = false;
    // The guards' indexes of the lists of this copy.
    HeldIndexes indexes;
  };

  Problem run_guards(const StoredSnapshot& stored, nlohmann::json& incoming, const SaveContext& save);
  bool restorable(const nlohmann::json& snapshot) const;
  std::string now_text() const;

  FileSystem& fs_;
  std::unique_ptr<CostView> own_costs_;
  CostView& costs_;
  SavePipeline pipeline_;
  Clock clock_;
  WriteReport report_writes_;
  FailStopMutex lock_;
  // Whether the last snapshot handed to the page had its costs removed: a
  // save from that copy must not pass for one that saw the costs, even when
  // the role or the lock changed since, until the page loads again.
  bool handed_out_redacted_ = false;
  std::optional<StoredCopy> stored_;
  // The trees of the last save, freed after it answered.
  BackgroundRelease released_;
};

}  // namespace ondrix
