#pragma once

#include "lib/base/fail_stop_mutex.h"
#include "lib/files/file_system.h"
#include "outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace ondrix {

inline constexpr const char* kSnapshotFile = "company.snapshot.json";
inline constexpr const char* kSettlementMigrationCopy = "before-settlement-migration.json";

// The stored revision of a snapshot: its `storageRevision` when that is a
// non-negative integer, else 0.
std::uint64_t storage_revision(const nlohmann::json& snapshot);

// The company snapshot file and the four commands that own it. Every command
// holds the store lock, and an exclusive lock on a file beside the snapshot so
// that a second running copy of the program waits too, from its first read to
// its last write.
class SnapshotStore {
 public:
  explicit SnapshotStore(FileSystem& fs) : fs_(fs) {}

  Outcome load();
  Outcome save(nlohmann::json incoming);
  Outcome clear();
  Outcome restore(nlohmann::json incoming);

 private:
  Outcome load_held();
  Outcome save_held(nlohmann::json incoming);

  FileSystem& fs_;
  FailStopMutex lock_;
};

// The process's store over the operating system's files.
SnapshotStore& snapshot_store();

}  // namespace ondrix
