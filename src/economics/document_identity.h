#pragma once

#include "lib/base/fallible.h"

#include <nlohmann/json.hpp>

namespace ondrix {

// A validated document's number (`id`) and its identity (`uuid`) stay one
// record's: refuses a save whose incoming document carries a stored validated
// document's id with another non-empty uuid than that document's, or its
// non-empty uuid with another id, unless some stored document already holds
// that same id and uuid together. A validated document without a uuid may be
// given one, and a draft validated under its number keeps its own uuid.
Problem check_validated_document_identities(const nlohmann::json& stored_documents,
                                            const nlohmann::json& incoming_documents);

}  // namespace ondrix
