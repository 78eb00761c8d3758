#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <unordered_set>

namespace ondrix {

// Whether a text is an issuer image's key: the lower-case hexadecimal
// SHA-256 of its bytes.
bool is_image_key(const std::string& text);

// The keys of the images a document's frozen issuer names as its logo and
// its stamp, each or none; none at all for a draft.
using ImageKeysNamed = std::array<const std::string*, 2>;
ImageKeysNamed image_keys_named_by(const nlohmann::json& document);

// The keys of the images that the validated documents of a list name: the
// images a save may neither remove nor change while the list is stored.
class NamedImageKeys {
 public:
  explicit NamedImageKeys(const nlohmann::json& documents);

  bool names(const std::string& key) const { return keys_.contains(key); }
  const std::unordered_set<std::string>& keys() const { return keys_; }

 private:
  std::unordered_set<std::string> keys_;
};

}  // namespace ondrix
