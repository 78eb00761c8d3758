/*
 * Checks the rules a save applies to the logos and stamps a company keeps in a map from the hash
 * of an image's bytes to its data URL. Small helpers build the images and companies; the first
 * three tests hand pairs of stored and incoming companies straight to the guard, two of them also
 * calling check_issuer_images, which has no stored company to consult. The last test goes through
 * a store, to see that a refusal leaves the file's bytes alone.
 */
#include "lib/app/save_pipeline.h"
#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "lib/files/local_json.h"
#include "lib/store/issuer_image_guard.h"
#include "lib/store/snapshot_store.h"
#include "support/carried_records.h"
#include "support/local_folder_fixture.h"

#include <gtest/gtest.h>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// The tests tell the refusals apart by their exact text, so a row fails if the right save is
// refused for the wrong reason.
constexpr const char* kAltered = "Une image de l’entreprise ne correspond pas à son empreinte";
constexpr const char* kKept = "Le logo ou le cachet d’un document validé ne peut être ni supprimé ni modifié";
constexpr const char* kMissing = "Le logo ou le cachet d’un document validé est introuvable";
constexpr const char* kInvalid = "Images de l’entreprise invalides";

// Works on its own copy of the map, so one base map serves many rows; a key already there has its
// value replaced.
json plus(json map, const std::string& key, json value) {
  map[key] = std::move(value);
  return map;
}

// Both fields come from the same bytes, so the tests make a mismatch by pairing the key of one
// image with the URL of another.
struct Image {
  std::string key;
  std::string url;
};

// Bytes as they are, under the type the data URL names.
Image image_of(const std::string& bytes, const char* type) {
  // The key hashes the raw bytes, not the URL, so the same bytes labelled PNG or JPEG share one
  // key.
  return {sha256_hex(bytes), std::string("data:image/") + type + ";base64," + base64_encode(bytes)};
}

// The first bytes of a file of the type, then the rest.
std::string file_bytes(const std::string& rest, std::string_view type) {
  if (type == "png") return "\x89PNG\r\n\x1a\n" + rest;
  if (type == "jpeg") return "\xff\xd8\xff" + rest;
  // The header contains zero bytes, so its length of 12 is given; without it the string would stop
  // after the fifth character.
  return std::string("RIFF\x10\0\0\0WEBP", 12) + rest;
}

Image image(const std::string& rest, const char* type = "png") { return image_of(file_bytes(rest, type), type); }

const Image kLogo = image("logo de l’atelier");
const Image kStamp = image("cachet et signature", "jpeg");
const Image kNewLogo = image("nouveau logo", "webp");

// The logo and stamp may be keys of the map or whole data URLs, the inline form. "pending" stands
// for a validated document here, whose images are protected, unlike those of a "draft".
json invoice(const std::string& id, const std::string& status, const std::string& logo, const std::string& stamp = "") {
  return {{"id", id}, {"type", "invoice"}, {"status", status},
          {"companySnapshot", {{"legalName", "Atelier Ben Salah"}, {"logo", logo}, {"stamp", stamp}}}};
}

json company(json docs, json images) {
  json snapshot = {{"schemaVersion", 10}, {"company", {{"legalName", "Atelier Ben Salah"}}}, {"docs", std::move(docs)},
                   {"products", json::array()}, {"clients", json::array()}, {"stockMovements", json::array()}};
  // Null leaves the member out altogether, as in a company from before the map; an empty array is
  // still set, which the row with a map that is not an object needs.
  if (!images.is_null()) snapshot["issuerImages"] = std::move(images);
  return snapshot;
}

// Reads kLogo and kStamp while it is built, so it must stay below them: constants of one source
// file are initialised in the order they are defined.
const json kStored = company(json::array({invoice("FAC-0001", "pending", kLogo.key, kStamp.key)}),
                             {{kLogo.key, kLogo.url}, {kStamp.key, kStamp.url}});

TEST(IssuerImageGuardTest, ImagesMatchTheirKeysAndThoseOfValidatedDocumentsStay) {
  const json both = {{kLogo.key, kLogo.url}, {kStamp.key, kStamp.url}};
  const json docs = kStored["docs"];
  json added_invoice = docs;
  added_invoice.push_back(invoice("FAC-0002", "pending", kNewLogo.key));
  json with_draft = docs;
  with_draft.push_back(invoice("BROUILLON-1", "draft", kNewLogo.key));
  // Six characters are replaced by six capitals, so the key keeps its length and only its content
  // is wrong.
  const std::string upper = "ABCDEF" + kNewLogo.key.substr(6);
  // A stored company that already has a validated invoice naming an image its map does not hold.
  json lacking = kStored;
  lacking["docs"].push_back(invoice("FAC-0002", "pending", kNewLogo.key));
  struct Row {
    const char* name;
    // Empty for a first save, when there is no stored company.
    std::optional<json> stored;
    json incoming;
    // Empty when the save is accepted.
    std::optional<std::string> refused;
  };
  // Two rows need care. The replaced stamp has the same bytes labelled PNG, so its hash still fits
  // its key and only the comparison with the stored URL refuses it, as kKept. The altered logo has
  // 27 bytes, 36 characters of base64; ending them in "AAA=" still decodes, but to 26 bytes, so
  // the hash no longer fits.
  const Row rows[] = {
      {"the same images come back", kStored, kStored, std::nullopt},
      {"an invoice names a new image the save adds",
       kStored, company(added_invoice, plus(both, kNewLogo.key, kNewLogo.url)), std::nullopt},
      {"an image no document names may go", company(docs, plus(both, kNewLogo.key, kNewLogo.url)), kStored,
       std::nullopt},
      {"a company from before the map saves as before",
       company(json::array({invoice("FAC-0001", "pending", kLogo.url)}), nullptr),
       company(json::array({invoice("FAC-0001", "pending", kLogo.url)}), nullptr), std::nullopt},
      {"the first save of a company", std::nullopt, kStored, std::nullopt},
      {"a referenced logo removed", kStored, company(docs, {{kStamp.key, kStamp.url}}), kKept},
      {"the whole map removed", kStored, company(docs, nullptr), kKept},
      {"a referenced stamp replaced by another valid image under its key",
       kStored, company(docs, {{kLogo.key, kLogo.url}, {kStamp.key, image_of(file_bytes("cachet et signature", "jpeg"), "png").url}}), kKept},
      {"an added image whose bytes are not those of its key",
       kStored, company(added_invoice, plus(both, kNewLogo.key, kLogo.url)), kAltered},
      {"a referenced image altered", kStored,
       company(docs, {{kLogo.key, kLogo.url.substr(0, kLogo.url.size() - 4) + "AAA="}, {kStamp.key, kStamp.url}}),
       kAltered},
      {"an upper-case key", kStored, company(docs, plus(both, upper, kNewLogo.url)), kAltered},
      {"an image that is not a data URL of an accepted type",
       kStored, company(docs, plus(both, kNewLogo.key, "data:image/gif;base64," + base64_encode(file_bytes("nouveau logo", "webp")))),
       kAltered},
      {"an image that is not text", kStored, company(docs, plus(both, kNewLogo.key, 7)), kAltered},
      {"a map that is not an object", kStored, company(docs, json::array()), kInvalid},
      {"a new invoice names an image the map lacks", kStored, company(added_invoice, both), kMissing},
      {"a draft may name an image the map lacks",
       kStored, company(with_draft, both), std::nullopt},
      {"an invoice replaced by one naming an image the map lacks",
       kStored, company(json::array({invoice("FAC-0001", "pending", kNewLogo.key)}), both), kMissing},
      {"a new invoice names an image a stored one already lacked",
       lacking, company(json::array({invoice("FAC-0003", "pending", kNewLogo.key), docs[0], lacking["docs"][1]}), both),
       std::nullopt},
      {"the invoice that lacked it removed, a new one names it",
       lacking, company(json::array({invoice("FAC-0003", "pending", kNewLogo.key), docs[0]}), both), std::nullopt},
  };
  // As a save of changes judged with the names held with the stored copy,
  // made at the first save and read again at the next, each gets the same.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(issuer_image_save_guard(row.stored, row.incoming), row.refused);
    // Changes are made against a stored company, so a first save has no such form to judge.
    if (!row.stored) continue;
    const auto [stored, incoming, changes] = as_changes(*row.stored, row.incoming, "docs");
    const KeptRecords kept(stored, incoming, changes);
    // Made anew for each row, since indexes belong to one stored copy, but shared by both saves,
    // so that the second finds what the first left.
    HeldIndexes held;
    for (int save = 0; save < 2; ++save) EXPECT_EQ(issuer_image_save_guard(stored, incoming, &held, kept), row.refused);
  }
}

TEST(IssuerImageGuardTest, AStoredImageThatNoLongerMatchesItsKeySavesAgainOnlyUnchanged) {
  // The stored file was altered outside the program: its stamp's bytes are no
  // longer those of its key.
  const json damaged_map = {{kLogo.key, kLogo.url}, {kStamp.key, kNewLogo.url}};
  const json damaged = company(kStored["docs"], damaged_map);
  // Were the damaged stamp checked again here, the company could no longer be saved at all.
  EXPECT_EQ(issuer_image_save_guard(damaged, damaged), std::nullopt);
  // Even putting the right bytes back is refused: a validated invoice names the stamp, so its
  // stored value may not change.
  EXPECT_EQ(issuer_image_save_guard(damaged, kStored), kKept);
  // With nothing stored to compare with, as for a restored backup, every image is checked.
  EXPECT_EQ(check_issuer_images(damaged), kAltered);
  EXPECT_EQ(check_issuer_images(kStored), std::nullopt);
  // The same map is refused as kKept when the stored company holds the stamp; with nothing to
  // compare, the image is simply missing.
  EXPECT_EQ(check_issuer_images(company(kStored["docs"], {{kLogo.key, kLogo.url}})), kMissing);
}

// An image the map did not hold is a logo the page could have taken, by its
// own bytes; one the stored company already held outside the map (its own
// logo or stamp, a document's inline image) moves in as it was.
TEST(IssuerImageGuardTest, ANewImageIsAnImageOfThePagesLimitsByItsOwnBytes) {
  const json docs = kStored["docs"];
  const json both = {{kLogo.key, kLogo.url}, {kStamp.key, kStamp.url}};
  // Its key is the true hash of its bytes, so a refusal can only come from what the bytes are.
  const Image html = image_of("<html><script>alert(1)</script></html>", "png");
  const Image labelled_jpeg = image_of(file_bytes("un png", "png"), "jpeg");
  const Image upper_type = image_of(file_bytes("un jpeg", "jpeg"), "JPEG");
  // The PNG signature takes 8 bytes, so 2,499,992 more make exactly 2,500,000, the largest size
  // accepted.
  const Image largest = image(std::string(2500000 - 8, 'x'));
  const Image too_large = image(std::string(2500001 - 8, 'x'));
  // Plain text without an image signature: it can pass only because the stored company already
  // held it.
  const Image old_logo = image_of("logo d’une version antérieure", "png");
  const Image old_stamp = image_of("cachet d’une version antérieure", "jpeg");
  json with_old_images = kStored;
  with_old_images["company"]["logo"] = old_logo.url;
  with_old_images["company"]["stamp"] = old_stamp.url;
  json inline_document = kStored;
  inline_document["docs"].push_back(invoice("FAC-0000", "pending", old_logo.url, old_stamp.url));
  // The added invoice is docs[1], after the one kStored has. Its inline URLs become keys and the
  // map gains both images, in one save.
  json moved_in = inline_document;
  moved_in["docs"][1]["companySnapshot"]["logo"] = old_logo.key;
  moved_in["docs"][1]["companySnapshot"]["stamp"] = old_stamp.key;
  moved_in["issuerImages"][old_logo.key] = old_logo.url;
  moved_in["issuerImages"][old_stamp.key] = old_stamp.url;

  struct Row {
    const char* name;
    json stored;
    Image added;
    std::optional<std::string> refused;
  };
  const Row rows[] = {
      {"a page under a PNG's name", kStored, html, kInvalid},
      {"a PNG named a JPEG", kStored, labelled_jpeg, kInvalid},
      {"a JPEG whose type is in capitals", kStored, upper_type, std::nullopt},
      {"an image of 2,500,000 bytes", kStored, largest, std::nullopt},
      {"an image of one byte more", kStored, too_large, kInvalid},
      {"an image of an earlier version that the company never held", kStored, old_logo, kInvalid},
      {"the stored company's own logo", with_old_images, old_logo, std::nullopt},
      {"the stored company's own stamp", with_old_images, old_stamp, std::nullopt},
      {"a document's inline logo", inline_document, old_logo, std::nullopt},
  };
  // Each company is also sent as a first save. Rows that passed only because the stored company
  // held the image are then refused, which is what the comparison of row.stored with kStored picks
  // out.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json incoming = row.stored;
    incoming["issuerImages"] = plus(both, row.added.key, row.added.url);
    EXPECT_EQ(issuer_image_save_guard(row.stored, incoming), row.refused);
    // The first save of a company has no image of its own yet.
    EXPECT_EQ(issuer_image_save_guard(std::nullopt, incoming).has_value(), row.refused || row.stored != kStored);
  }
  // The document's inline images moved into the map, the document naming them by key.
  EXPECT_EQ(issuer_image_save_guard(inline_document, moved_in), std::nullopt);
  // An image held before, under a key that is not its own, refuses as before.
  EXPECT_EQ(issuer_image_save_guard(with_old_images, company(docs, plus(both, old_stamp.key, old_logo.url))), kAltered);
  // This image fails twice, being too large and under a key that is not its own; the answer shows
  // that the limits are judged before the key.
  EXPECT_EQ(issuer_image_save_guard(kStored, company(docs, plus(both, kNewLogo.key, too_large.url))), kInvalid);
  // A backup an earlier version made keeps its images: only their keys are checked.
  EXPECT_EQ(check_issuer_images(company(docs, plus(both, old_logo.key, old_logo.url))), std::nullopt);
  EXPECT_EQ(check_issuer_images(company(docs, plus(both, kNewLogo.key, old_logo.url))), kAltered);
}

// Reaches the guard through the application's own pipeline on the real file system, so a refusal
// can be judged by the bytes left on disk.
class IssuerImageStoreTest : public LocalFolderTest {
 protected:
  std::filesystem::path file() const { return in_folder(kSnapshotFile); }
  SnapshotStore store{posix_file_system(), application_save_pipeline()};
};

TEST_F(IssuerImageStoreTest, ARefusedSaveLeavesTheFileAsItWasAndARestoreChecksEveryImage) {
  json first = kStored;
  first["storageRevision"] = 0;
  ASSERT_TRUE(store.save(first).ok());
  const std::string before = bytes_of(file()).value();

  // The first map loses the stamp; the second keeps its key but gives it the logo's URL.
  for (const json& images : {json({{kLogo.key, kLogo.url}}), json({{kLogo.key, kLogo.url}, {kStamp.key, kLogo.url}})}) {
    json incoming = company(kStored["docs"], images);
    // The first save left revision 1, so these saves are current and only their images can refuse
    // them.
    incoming["storageRevision"] = 1;
    Outcome saved = store.save(incoming);
    ASSERT_FALSE(saved.ok());
    // One entry means the stamp was removed, two that its bytes no longer fit its key.
    EXPECT_EQ(saved.error(), images.size() == 1 ? kKept : kAltered);
    EXPECT_EQ(bytes_of(file()).value(), before);
  }

  json backup = company(kStored["docs"], {{kLogo.key, kLogo.url}, {kStamp.key, kLogo.url}});
  backup["storageRevision"] = 1;
  Outcome restored = store.restore(backup);
  ASSERT_FALSE(restored.ok());
  // A restore answers with its own general text, not with the image rule that failed.
  EXPECT_EQ(restored.error(), "Sauvegarde invalide");
  EXPECT_EQ(bytes_of(file()).value(), before);
}

}  // namespace
}  // namespace ondrix::testing
