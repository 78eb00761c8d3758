#pragma once

#include "lib/base/fallible.h"
#include "lib/json/kept_records.h"
#include "lib/json/stored_snapshot.h"
#include "lib/store/held_indexes.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

// Refuses a save that would rewrite fiscal history: a validated withholding
// certificate or an archived TEJ export removed or changed, a withholding
// added under an `id` that another one uses, or an issued document whose
// frozen fiscal snapshot disagrees with its own totals or with the precision
// of its currency. Withholdings of one `id` are paired with the stored ones in
// list order, k-th with k-th, so a stored file always saves again unchanged.
// A document's own rule reads the document alone: one of `passed`, a stored
// record that passed it when it was written and came back untouched, is not
// judged again. With `held`, the stored withholdings' ids are indexed once
// and kept with the stored copy, and only the withholdings of an id that a
// record `passed` does not carry over has, or that several stored ones
// share, are paired again. Changes nothing.
Problem fiscal_save_guard(const StoredSnapshot& stored, const nlohmann::json& incoming,
                          const KeptRecords& passed = KeptRecords(), HeldIndexes* held = nullptr);

// The per-document part alone, for a snapshot that has no stored copy to
// compare with (a restored backup).
Problem check_fiscal_documents(const nlohmann::json& snapshot);

}  // namespace ondrix
