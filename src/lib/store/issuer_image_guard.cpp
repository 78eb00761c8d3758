#include "lib/store/issuer_image_guard.h"

#include "economics/record_reading.h"
#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "lib/json/every_core.h"
#include "lib/json/json_equal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kInvalidImages = "Images de l’entreprise invalides";
constexpr const char* kImageAltered = "Une image de l’entreprise ne correspond pas à son empreinte";
constexpr const char* kReferencedImageChanged =
    "Le logo ou le cachet d’un document validé ne peut être ni supprimé ni modifié";
constexpr const char* kReferencedImageMissing = "Le logo ou le cachet d’un document validé est introuvable";

constexpr std::array<const char*, 2> kImageFields = {"logo", "stamp"};
constexpr std::array<std::string_view, 3> kImageTypes = {"png", "jpeg", "webp"};

const json kNoImages = json::object();

bool is_image_key(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The Base64 part of a PNG, JPEG or WebP data URL, the forms the page draws.
std::optional<std::string_view> image_base64(std::string_view url) {
  for (std::string_view type : kImageTypes) {
    const std::string prefix = "data:image/" + std::string(type) + ";base64,";
    if (starts_with_ignoring_case(url, prefix)) return url.substr(prefix.size());
  }
  return std::nullopt;
}

bool image_matches_key(const std::string& key, const json& image) {
  if (!is_image_key(key) || !image.is_string()) return false;
  std::optional<std::string_view> text = image_base64(image.get_ref<const std::string&>());
  if (!text) return false;
  std::optional<std::string> bytes = base64_decode(*text);
  return bytes && sha256_hex(*bytes) == key;
}

// The map of a snapshot; a snapshot from before the map has none.
const json* image_map(const json& snapshot) {
  const json* images = member(snapshot, "issuerImages");
  return images ? images : &kNoImages;
}

// The keys that the frozen issuers of validated documents name. Each
// document is read on every core: in a large company the reading waits on
// memory far more than it computes.
std::unordered_set<std::string> named_keys(const json& snapshot) {
  const json& documents = collection(snapshot, "docs");
  std::vector<std::array<const std::string*, kImageFields.size()>> named(documents.size());
  each_on_every_core(documents.size(), [&](std::size_t i) {
    const json& document = documents[i];
    if (!document.is_object() || text_of(document, "status") == "draft") return;
    const json* issuer = member(document, "companySnapshot");
    if (!issuer) return;
    for (std::size_t field = 0; field < kImageFields.size(); ++field) {
      const std::string& key = text_of(*issuer, kImageFields[field]);
      if (is_image_key(key)) named[i][field] = &key;
    }
  });
  std::unordered_set<std::string> keys;
  for (const auto& fields : named) {
    for (const std::string* key : fields) {
      if (key) keys.insert(*key);
    }
  }
  return keys;
}

const json* image_under(const json& images, const std::string& key) {
  auto found = images.find(key);
  return found == images.end() ? nullptr : &*found;
}

// 1. Every image added or changed hashes to its key.
Problem check_images_match_keys(const json& stored_images, const json& incoming_images) {
  for (auto it = incoming_images.begin(); it != incoming_images.end(); ++it) {
    const json* kept = image_under(stored_images, it.key());
    if (kept && json_equal(*kept, *it)) continue;
    if (!image_matches_key(it.key(), *it)) return kImageAltered;
  }
  return std::nullopt;
}

// 2. An image that a stored validated document names comes back unchanged.
Problem check_named_images_kept(const std::unordered_set<std::string>& stored_names, const json& stored_images,
                                const json& incoming_images) {
  for (const std::string& key : stored_names) {
    const json* kept = image_under(stored_images, key);
    if (!kept) continue;
    const json* sent = image_under(incoming_images, key);
    if (!sent || !json_equal(*kept, *sent)) return kReferencedImageChanged;
  }
  return std::nullopt;
}

// 3. A validated document names only images the map holds, unless the stored
// copy already lacked that image for a document of its own.
Problem check_named_images_present(const std::unordered_set<std::string>& stored_names, const json& stored_images,
                                   const json& incoming, const json& incoming_images) {
  for (const std::string& key : named_keys(incoming)) {
    if (image_under(incoming_images, key)) continue;
    if (stored_names.count(key) && !image_under(stored_images, key)) continue;
    return kReferencedImageMissing;
  }
  return std::nullopt;
}

}  // namespace

Problem issuer_image_save_guard(const std::optional<json>& stored, const json& incoming) {
  const json* incoming_images = image_map(incoming);
  if (!incoming_images->is_object()) return kInvalidImages;
  const json* stored_images = stored ? image_map(*stored) : &kNoImages;
  if (!stored_images->is_object()) stored_images = &kNoImages;

  if (Problem refused = check_images_match_keys(*stored_images, *incoming_images)) return refused;
  const std::unordered_set<std::string> stored_names = stored ? named_keys(*stored) : std::unordered_set<std::string>();
  if (Problem refused = check_named_images_kept(stored_names, *stored_images, *incoming_images)) return refused;
  return check_named_images_present(stored_names, *stored_images, incoming, *incoming_images);
}

Problem check_issuer_images(const json& snapshot) { return issuer_image_save_guard(std::nullopt, snapshot); }

}  // namespace ondrix
