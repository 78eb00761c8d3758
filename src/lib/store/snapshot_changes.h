#pragma once

#include <nlohmann/json.hpp>

#include "lib/files/compact_text.h"

#include <optional>
#include <string>
#include <unordered_set>

namespace ondrix {

// The refusal of changes that do not provably apply to the stored snapshot;
// the page then sends the whole snapshot instead.
inline constexpr const char* kSnapshotChangesStale = "snapshot_changes_stale";

// The snapshot a page's changes stand for: the stored one with the `remove`
// keys erased, the `set` keys assigned and each named collection rebuilt:
// its `removed` uuids gone, each `placed` [uuid, anchor] right after its
// anchor (null: first), in turn, and every uuid taking its sent record, else
// its stored one. A save that changes one record sends one record and at
// most one placement, never every uuid.
// Nothing when the changes are malformed or their `base` is not the stored
// snapshot's revision and savedAt. Made out of `stored`, a copy of the stored
// snapshot of the caller's own, and of the changes, whose values it moves:
// each `set` value and each sent record leaves behind the text it was sent as
// (a record its uuid too), which is all the calls below read of it. Nothing
// is copied, so the snapshot is at most what was stored and what was sent.
std::optional<nlohmann::json> snapshot_with_changes(std::optional<nlohmann::json> stored, nlohmann::json& changes);

// The held snapshot's lists that the changes carry over whole: neither
// named, set nor removed by them. Nothing when the changes are malformed.
std::unordered_set<std::string> lists_carried_whole(const CompactText& held, const nlohmann::json& changes);

// What the changes sent, as the written snapshot holds it, moved out of it:
// each `set` key's value and, per collection, each sent record found by its
// uuid.
nlohmann::json take_written_entries(nlohmann::json& written, const nlohmann::json& changes);

// What the save rewrote without the page sending it: each top-level value,
// or record of a list of uuids, that the written snapshot holds otherwise
// than the stored one did; a whole value is moved out of the written
// snapshot. Reads the written snapshot whole, so it comes before the entries
// are taken out of it.
struct UnsentRewrites {
  nlohmann::json whole = nlohmann::json::object();    // values that replace an entry
  nlohmann::json records = nlohmann::json::object();  // records added to an entry's list
  void add_to(nlohmann::json& entries);
};
UnsentRewrites unsent_rewrites(const nlohmann::json& stored, nlohmann::json& written, const nlohmann::json& changes);

// Of the entries, as the page may see them, only the ones the save rewrote
// (that differ from the text they were sent as), with the snapshot's
// `costAccess`.
nlohmann::json rewritten_entries(nlohmann::json viewed, const nlohmann::json& changes);

}  // namespace ondrix
