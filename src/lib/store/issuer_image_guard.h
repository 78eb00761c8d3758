#pragma once

#include "lib/base/fallible.h"
#include "lib/json/kept_records.h"
#include "lib/json/stored_snapshot.h"
#include "lib/store/held_indexes.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ondrix {

// Refuses a save whose issuer images are not what their keys say. The
// snapshot's `issuerImages` map holds each logo and stamp once, as a data URL
// under the lower-case hexadecimal SHA-256 of its bytes, and validated
// documents name them by that key in their frozen issuer: an image that is
// added or changed must hash to its key, an image that a stored validated
// document names may be neither removed nor changed, and a validated document
// may not name an image the map lacks. An image the stored company held in no
// form (in the map, as its own logo or stamp, or inline in a document) is
// also a PNG, JPEG or WebP of at most 2,500,000 bytes by its own bytes, as
// the page takes a logo. What is stored unchanged passes as it is. Changes
// nothing. With `held`, the images that the stored documents name are found
// once and kept with the stored copy, and of the incoming documents only
// those that `kept` says the save did not carry over are read.
Problem issuer_image_save_guard(const StoredSnapshot& stored, const nlohmann::json& incoming,
                                HeldIndexes* held = nullptr, const KeptRecords& kept = KeptRecords());

// Every image checked against its key, and every key that a validated
// document names present, for a snapshot that has no stored copy to compare
// with (a restored backup); its images are checked against their keys only,
// since an earlier version may have taken them.
Problem check_issuer_images(const nlohmann::json& snapshot);

}  // namespace ondrix
