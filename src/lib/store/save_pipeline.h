#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"
#include "lib/store/cost_view.h"
#include "lib/store/held_indexes.h"
#include "lib/json/kept_records.h"
#include "lib/json/stored_snapshot.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ondrix {

// What a guard knows of the save besides the two snapshots.
struct SaveContext {
  // Whether the page that sent the snapshot could see costs.
  bool costs_visible = false;
  // The incoming records that are stored ones carried over untouched, which
  // a save of changes knows and a whole save does not.
  KeptRecords kept = {};
  // Whether the stored snapshot was written by a save, so that each of its
  // records passed every rule of its own when it was written.
  bool stored_guarded = false;
  // The indexes kept with a stored copy that a save wrote, for a save of
  // changes with costs shown, whose lists carried over whole are read as
  // stored: a guard reads its index of a stored list here, and makes it here
  // when none is held. None otherwise, and every guard indexes afresh.
  HeldIndexes* held = nullptr;
};

// One step of the save's checks: the stored snapshot (or none) against the
// incoming one; a refusal answers its first text. A guard may rewrite the
// incoming snapshot in place, and the store writes what the last one left.
using SaveGuard = std::function<Problem(const StoredSnapshot& stored, nlohmann::json& incoming, const SaveContext&)>;

// A per-record rule that every later save would apply to the whole snapshot.
using RecordCheck = std::function<Problem(const nlohmann::json& snapshot)>;

// The rules the store applies, handed to it by the application: the store
// knows the order of its own steps, not the subsystems behind them.
struct SavePipeline {
  // Run in this order between the cost-access status and the safety copy;
  // every kind of save goes through the whole list.
  std::vector<SaveGuard> guards;
  // A backup that replaces the store without the guards must pass every one:
  // a record a later save would refuse would make the company impossible to
  // save again.
  std::vector<RecordCheck> restorable;
  // The cost lock of a store that is handed none: the application's, made
  // over the store's own file system and locked at start like the program's.
  std::function<std::unique_ptr<CostView>(FileSystem&)> cost_lock;
};

}  // namespace ondrix
