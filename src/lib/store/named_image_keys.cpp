/*
 * Gathers the image keys that non-draft documents name in their companySnapshot: a per-document
 * lookup yields pointers to the key texts, and the constructor copies those texts into one set.
 */
#include "lib/store/named_image_keys.h"

#include "lib/json/every_core.h"
#include "lib/json/record_reading.h"

#include <algorithm>
#include <vector>

namespace ondrix {

bool is_image_key(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

ImageKeysNamed image_keys_named_by(const nlohmann::json& document) {
  // The braces null both pointers, so an early return names no image.
  ImageKeysNamed named{};
  if (!document.is_object() || text_of(document, "status") == "draft") return named;
  const nlohmann::json* issuer = member(document, "companySnapshot");
  if (!issuer) return named;
  const char* fields[] = {"logo", "stamp"};
  for (std::size_t field = 0; field < named.size(); ++field) {
    const std::string& key = text_of(*issuer, fields[field]);
    // Points at the text rather than copying it, so the document must outlive the result.
    if (is_image_key(key)) named[field] = &key;
  }
  return named;
}

// Each document is read on every core: in a large company the reading waits
// on memory far more than it computes.
NamedImageKeys::NamedImageKeys(const nlohmann::json& documents) {
  std::vector<ImageKeysNamed> named(documents.size());
  // Each call writes only its own slot; the shared set, which cannot take concurrent inserts, is
  // filled afterwards.
  each_on_every_core(documents.size(), [&](std::size_t i) { named[i] = image_keys_named_by(documents[i]); });
  for (const ImageKeysNamed& keys : named) {
    for (const std::string* key : keys) {
      if (key) keys_.insert(*key);
    }
  }
}

}  // namespace ondrix
