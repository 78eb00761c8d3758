#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

// The refusal of changes that do not provably apply to the stored snapshot;
// the page then sends the whole snapshot instead.
inline constexpr const char* kSnapshotChangesStale = "snapshot_changes_stale";

// The snapshot a page's changes stand for: the stored one with the `remove`
// keys erased, the `set` keys assigned and each named collection rebuilt in
// its `order`, every uuid taking its sent record, else its stored one.
// Nothing when the changes are malformed or their `base` is not the stored
// snapshot's revision and savedAt. Made out of `stored`, a copy of the stored
// snapshot of the caller's own, whose values it moves.
std::optional<nlohmann::json> snapshot_with_changes(std::optional<nlohmann::json> stored,
                                                    const nlohmann::json& changes);

// What the changes sent, as the written snapshot holds it: each `set` key's
// value and, per collection, each sent record found by its uuid.
nlohmann::json written_entries(const nlohmann::json& written, const nlohmann::json& changes);

// Adds to those entries what the save rewrote without the page sending it:
// each top-level value, or record of a list of uuids, that the written
// snapshot holds otherwise than the stored one did.
void add_unsent_rewrites(const nlohmann::json& stored, const nlohmann::json& written, const nlohmann::json& changes,
                         nlohmann::json& entries);

// Of those entries, as the page may see them, only the ones the save rewrote
// (that differ from what was sent), with the snapshot's `costAccess`.
nlohmann::json rewritten_entries(nlohmann::json viewed, const nlohmann::json& changes);

}  // namespace ondrix
