#pragma once

#include "lib/base/fallible.h"
#include "lib/json/stored_snapshot.h"
#include "lib/store/held_indexes.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

// The save-time check of the e-mail and telephone fields of the company,
// every contact, and every document that is new or still a draft, each
// against its stored counterpart: a value already stored passes unchanged,
// a new or changed one must be valid. Answers the first message, in Arabic
// when the incoming snapshot's `lang` is "ar"; changes nothing. With `held`,
// the indexes of the stored lists are read from it, and made into it when it
// has none.
Problem contact_save_guard(const StoredSnapshot& stored, const nlohmann::json& incoming,
                           HeldIndexes* held = nullptr);

// Whether a stored and an incoming record are the same record: by `uuid`
// when both have a usable one (final, even when the `id`s agree), else by
// `id`, else by the stored record's non-empty text `name`.
bool same_record(const nlohmann::json& stored, const nlohmann::json& incoming);

}  // namespace ondrix
