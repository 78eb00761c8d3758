#pragma once

#include "lib/base/fallible.h"
#include "lib/json/kept_records.h"
#include "lib/json/stored_snapshot.h"
#include "lib/store/held_indexes.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

// The history guard and cost engine of a save. Refuses any rewrite of stored
// payments, stock movements and validated documents; then rewrites the
// incoming snapshot in place: hidden cost keys put back from the stored copy,
// the costs of new movement lines and the cost of sales of newly validated
// sales computed by the host, and every other document's `economics` taken
// from the stored copy or removed. The save writes the snapshot as it leaves.
// A record `kept` names is not compared with the stored record it came from.
// With `held`, what the rules answer of a list carried over whole is read
// there, or found and kept there at the first save that asks.
Problem economics_save_guard(const StoredSnapshot& stored, nlohmann::json& incoming, bool costs_visible,
                             const KeptRecords& kept = KeptRecords(), HeldIndexes* held = nullptr);

// The per-record rules that every later save applies to the whole snapshot
// (payments, product costs, movement costs), for a snapshot that replaces the
// stored one without a guard: a backup that breaks them could never be saved
// again.
Problem check_economics_records(const nlohmann::json& snapshot);

}  // namespace ondrix
