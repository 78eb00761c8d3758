#include "lib/store/issuer_image_guard.h"

#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "lib/json/json_equal.h"
#include "lib/json/record_reading.h"
#include "lib/store/named_image_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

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

// The page's own limit for a logo or a stamp.
constexpr std::size_t kMostImageBytes = 2500000;
// The longest Base64 text of that many bytes.
constexpr std::size_t kMostImageText = (kMostImageBytes + 2) / 3 * 4;

// The first bytes each accepted type begins with, as the page checks a file
// it is given.
bool bytes_are_type(std::string_view bytes, std::string_view type) {
  if (type == "png") return bytes.starts_with("\x89PNG\r\n\x1a\n");
  if (type == "jpeg") return bytes.starts_with("\xff\xd8\xff");
  return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

std::string_view type_of(std::string_view url) {
  const std::size_t start = std::string_view("data:image/").size();
  return url.substr(start, url.find(';') - start);
}

// An image the stored company already held: its bytes may be whatever an
// earlier version took, and only its key is checked.
bool image_matches_key(const std::string& key, const json& image) {
  if (!is_image_key(key) || !image.is_string()) return false;
  std::optional<std::string_view> text = image_base64(image.get_ref<const std::string&>());
  if (!text) return false;
  std::optional<std::string> bytes = base64_decode(*text);
  return bytes && sha256_hex(*bytes) == key;
}

// An image the map did not hold: an image of the page's limits by its own
// bytes, checked before any of them is hashed, and then its key.
Problem check_new_image(const std::string& key, const json& image) {
  if (!is_image_key(key) || !image.is_string()) return kImageAltered;
  const std::string& url = image.get_ref<const std::string&>();
  std::optional<std::string_view> text = image_base64(url);
  if (!text) return kImageAltered;
  if (text->size() > kMostImageText) return kInvalidImages;
  std::optional<std::string> bytes = base64_decode(*text);
  if (!bytes) return kImageAltered;
  std::string type(type_of(url));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (bytes->size() > kMostImageBytes || !bytes_are_type(*bytes, type)) return kInvalidImages;
  if (sha256_hex(*bytes) != key) return kImageAltered;
  return std::nullopt;
}

// The map of a snapshot; a snapshot from before the map has none.
const json* image_map(const json& snapshot) {
  const json* images = member(snapshot, "issuerImages");
  return images ? images : &kNoImages;
}

const json* image_under(const json& images, const std::string& key) {
  auto found = images.find(key);
  return found == images.end() ? nullptr : &*found;
}

// The keys of the images the stored company held outside the map: its own
// logo and stamp, and those frozen inline in its documents before the map,
// which a save moves into the map as they are. Each distinct image is hashed
// once, and only when a save brings an image the map lacked.
std::unordered_set<std::string> keys_held_inline(const StoredSnapshot& stored) {
  std::unordered_set<std::string_view> images;
  auto add = [&](const json* holder) {
    if (!holder || !holder->is_object()) return;
    for (const char* field : kImageFields) {
      const std::string& url = text_of(*holder, field);
      if (image_base64(url)) images.insert(url);
    }
  };
  add(stored.find("company"));
  for (const json& document : stored.list("docs")) {
    if (document.is_object()) add(member(document, "companySnapshot"));
  }
  std::unordered_set<std::string> keys;
  for (std::string_view url : images) {
    std::optional<std::string> bytes = base64_decode(*image_base64(url));
    if (bytes) keys.insert(sha256_hex(*bytes));
  }
  return keys;
}

// Which images of a save count as new: none of a restored backup, whose
// images an earlier version may have taken; otherwise those the stored
// company did not hold in any form.
enum class NewImages { Checked, NotChecked };

// 1. Every image added or changed hashes to its key; a new one is also an
// image within the page's limits.
Problem check_images_match_keys(const StoredSnapshot& stored, const json& stored_images,
                                const json& incoming_images, NewImages new_images) {
  std::optional<std::unordered_set<std::string>> held_inline;
  for (auto it = incoming_images.begin(); it != incoming_images.end(); ++it) {
    const json* kept = image_under(stored_images, it.key());
    if (kept && json_equal(*kept, *it)) continue;
    if (!kept && stored && !held_inline) held_inline = keys_held_inline(stored);
    const bool held = new_images == NewImages::NotChecked || kept || (held_inline && held_inline->count(it.key()));
    if (!held) {
      if (Problem refused = check_new_image(it.key(), *it)) return refused;
    } else if (!image_matches_key(it.key(), *it)) {
      return kImageAltered;
    }
  }
  return std::nullopt;
}

// 2. An image that a stored validated document names comes back unchanged.
Problem check_named_images_kept(const NamedImageKeys& stored_names, const json& stored_images,
                                const json& incoming_images) {
  for (const std::string& key : stored_names.keys()) {
    const json* kept = image_under(stored_images, key);
    if (!kept) continue;
    const json* sent = image_under(incoming_images, key);
    if (!sent || !json_equal(*kept, *sent)) return kReferencedImageChanged;
  }
  return std::nullopt;
}

// 3. A validated document names only images the map holds, unless the stored
// copy already lacked that image for a document of its own.
bool named_image_present(const std::string& key, const NamedImageKeys& stored_names, const json& stored_images,
                         const json& incoming_images) {
  if (image_under(incoming_images, key)) return true;
  return stored_names.names(key) && !image_under(stored_images, key);
}

Problem check_named_images_present(const NamedImageKeys& stored_names, const NamedImageKeys& incoming_names,
                                   const json& stored_images, const json& incoming_images) {
  for (const std::string& key : incoming_names.keys()) {
    if (!named_image_present(key, stored_names, stored_images, incoming_images)) return kReferencedImageMissing;
  }
  return std::nullopt;
}

// Step 3 from the documents the save did not carry over alone. A carried one
// names only keys a stored document names, and once step 2 passed each of
// those is in the new map or was already missing from the stored one.
Problem check_sent_names_present(const KeptRecords::List& carried, const json& documents,
                                 const NamedImageKeys& stored_names, const json& stored_images,
                                 const json& incoming_images) {
  for (std::size_t j = 0; j < documents.size(); ++j) {
    if (carried.carried(j)) continue;
    for (const std::string* key : image_keys_named_by(documents[j])) {
      if (key && !named_image_present(*key, stored_names, stored_images, incoming_images)) {
        return kReferencedImageMissing;
      }
    }
  }
  return std::nullopt;
}

Problem check_images(const StoredSnapshot& stored, const json& incoming, NewImages new_images, const KeptRecords& kept,
                     HeldIndexes* held) {
  const json* incoming_images = image_map(incoming);
  if (!incoming_images->is_object()) return kInvalidImages;
  const json* stored_images = stored.find("issuerImages");
  if (!stored_images) stored_images = &kNoImages;
  if (!stored_images->is_object()) stored_images = &kNoImages;

  if (Problem refused = check_images_match_keys(stored, *stored_images, *incoming_images, new_images)) return refused;
  const json& stored_documents = stored.list("docs");
  std::optional<NamedImageKeys> afresh;
  const NamedImageKeys& stored_names =
      held ? held->of<NamedImageKeys>("docs", "issuer images named by docs", stored_documents)
           : afresh.emplace(stored_documents);
  if (Problem refused = check_named_images_kept(stored_names, *stored_images, *incoming_images)) return refused;
  const json& documents = collection(incoming, "docs");
  if (held) {
    return check_sent_names_present(kept.of("docs"), documents, stored_names, *stored_images, *incoming_images);
  }
  return check_named_images_present(stored_names, NamedImageKeys(documents), *stored_images, *incoming_images);
}

}  // namespace

Problem issuer_image_save_guard(const StoredSnapshot& stored, const json& incoming, HeldIndexes* held,
                                const KeptRecords& kept) {
  return check_images(stored, incoming, NewImages::Checked, kept, held);
}

Problem check_issuer_images(const json& snapshot) {
  return check_images(std::nullopt, snapshot, NewImages::NotChecked, KeptRecords(), nullptr);
}

}  // namespace ondrix
