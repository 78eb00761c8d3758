/*
 * Tests storing, reading and checking attachments as files named by the SHA-256 of their bytes, in
 * a folder under the fixture's local folder. Most calls use the real file system; FaultyFileSystem
 * takes its place to log the steps, fail a chosen one or stop after a given number. Tests also
 * write into the folder behind the store's back to imitate damage, then look at the names and
 * bytes on disk as well as at the answers.
 */
#include "lib/attachments/attachment_store.h"

#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

#include <algorithm>

namespace ondrix::testing {
namespace {

const std::string kPdf = "%PDF-1.4\n% a small document\n";
// Only the eight signature bytes are those of a PNG; what follows is plain text, so a put accepts
// it without a decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

class AttachmentStoreTest : public LocalFolderTest {
 protected:
  std::filesystem::path attachments() const { return folder_ / kAttachmentFolder; }
  // Lists the folder in sorted order, because a directory iterator promises none. A folder not yet
  // created gives an empty list, so tests can use this to show that nothing was written.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    if (!std::filesystem::exists(attachments())) return found;
    for (const auto& entry : std::filesystem::directory_iterator(attachments())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // Overwrites a file without any of the store's checks. The attachments folder must already
  // exist, so a put comes first.
  void put_in_attachments(const std::string& name, const std::string& bytes) const {
    std::ofstream(attachments() / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  Outcome put(FileSystem& fs, const std::string& id, const std::string& bytes) {
    return attachment_put(fs, id, base64_encode(bytes));
  }
};

TEST_F(AttachmentStoreTest, APutFileReadsBackVerifiedUnderItsFingerprint) {
  const std::string id = sha256_hex(kPdf);
  Outcome stored = put(posix_file_system(), id, kPdf);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(stored.value().is_null());
  // Exactly one name also shows that no temporary file was left behind.
  EXPECT_EQ(names(), std::vector<std::string>{id});
  EXPECT_EQ(bytes_of(attachments() / id), kPdf);

  Outcome read = attachment_get(posix_file_system(), id);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), base64_encode(kPdf));
}

TEST_F(AttachmentStoreTest, TheSameBytesPutTwiceLeaveTheFirstFileAsItWas) {
  const std::string id = sha256_hex(kPng);
  ASSERT_TRUE(put(posix_file_system(), id, kPng).ok());
  auto before = std::filesystem::last_write_time(attachments() / id);
  // No fault is set here: this file system serves only to record the steps of the second put.
  FaultyFileSystem watched;
  ASSERT_TRUE(put(watched, id, kPng).ok());
  for (const std::string& step : watched.log()) {
    // A search from position 0 finds the prefix only at the start of the step, so this refuses any
    // step that opens or renames a file.
    EXPECT_NE(step.rfind("open ", 0), 0u) << step;
    EXPECT_NE(step.rfind("rename ", 0), 0u) << step;
  }
  EXPECT_EQ(std::filesystem::last_write_time(attachments() / id), before);
  EXPECT_EQ(names(), std::vector<std::string>{id});
}

TEST_F(AttachmentStoreTest, RefusesBadInputWithItsTextAndWritesNothing) {
  const std::string pdf_id = sha256_hex(kPdf);
  std::string upper = pdf_id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::string gif = "GIF89a....";
  // Each case is built to reach one check. Replacing three characters with "../" keeps the
  // identifier at 64, so only its characters are wrong; the GIF comes with its true fingerprint,
  // so only its format can be refused; and the PDF sent under the PNG's identifier has a good
  // format but the wrong fingerprint.
  const struct {
    const char* name;
    std::string id;
    std::string base64;
    const char* text;
  } cases[] = {
      {"upper-case identifier", upper, base64_encode(kPdf), "Identifiant de pièce jointe invalide"},
      {"identifier with a path separator", "../" + pdf_id.substr(3), base64_encode(kPdf),
       "Identifiant de pièce jointe invalide"},
      {"identifier of another length", pdf_id.substr(1), base64_encode(kPdf), "Identifiant de pièce jointe invalide"},
      {"empty file", sha256_hex(""), "", "Pièce jointe trop volumineuse"},
      {"Base64 text past the limit before decoding", pdf_id, std::string(kAttachmentTextLimit, 'A'),
       "Pièce jointe trop volumineuse"},
      {"malformed Base64", pdf_id, "JVBERi0x!!!=", "Pièce jointe illisible"},
      {"Base64 without padding", pdf_id, "JVBERi0", "Pièce jointe illisible"},
      {"a GIF", sha256_hex(gif), base64_encode(gif), "Format de pièce jointe invalide"},
      {"bytes of another file", sha256_hex(kPng), base64_encode(kPdf), "Empreinte de pièce jointe incorrecte"},
  };
  for (const auto& c : cases) {
    Outcome refused = attachment_put(posix_file_system(), c.id, c.base64);
    EXPECT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error(), c.text) << c.name;
  }
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.parent_path() / pdf_id.substr(3)));
}

TEST_F(AttachmentStoreTest, ThreeJpegMarkerBytesAreEnoughAndTheSizeLimitIsInclusive) {
  const std::string marker = "\xFF\xD8\xFF";
  EXPECT_TRUE(put(posix_file_system(), sha256_hex(marker), marker).ok());
  // The five header bytes and the padding add up to exactly kAttachmentLimit, which is accepted;
  // the single byte added below goes over it.
  std::string largest = "%PDF-" + std::string(kAttachmentLimit - 5, 'x');
  EXPECT_FALSE(validate_attachment(sha256_hex(largest), largest));
  largest += 'x';
  EXPECT_EQ(validate_attachment(sha256_hex(largest), largest), "Pièce jointe trop volumineuse");
}

TEST_F(AttachmentStoreTest, GetRefusesAMissingOrAlteredFile) {
  const std::string id = sha256_hex(kPdf);
  EXPECT_EQ(attachment_get(posix_file_system(), id).error(), "Pièce jointe originale absente");
  // The identifier is refused for its form, with a text other than the one for a missing file.
  EXPECT_EQ(attachment_get(posix_file_system(), "../device.json").error(), "Identifiant de pièce jointe invalide");
  ASSERT_TRUE(put(posix_file_system(), id, kPdf).ok());
  // The new bytes still begin as a PDF does, so it is the fingerprint that gives the change away.
  put_in_attachments(id, "%PDF-1.4\n% changed on disk\n");
  EXPECT_EQ(attachment_get(posix_file_system(), id).error(), "Empreinte de pièce jointe incorrecte");
}

TEST_F(AttachmentStoreTest, ADamagedStoredFileIsSetAsideAndReplacedByTheVerifiedBytes) {
  const std::string id = sha256_hex(kPdf);
  ASSERT_TRUE(put(posix_file_system(), id, kPdf).ok());
  const std::string damaged = "%PDF-1.4\n% changed on disk\n";
  put_in_attachments(id, damaged);

  Outcome stored = put(posix_file_system(), id, kPdf);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(bytes_of(attachments() / id), kPdf);
  std::vector<std::string> found = names();
  ASSERT_EQ(found.size(), 2u);
  // With two names found, the one that is not the identifier is the file set aside.
  const std::string aside = found[0] == id ? found[1] : found[0];
  EXPECT_EQ(aside.rfind(id + ".corrupt-", 0), 0u) << aside;
  EXPECT_EQ(bytes_of(attachments() / aside), damaged);
  EXPECT_TRUE(attachment_get(posix_file_system(), id).ok());
}

TEST_F(AttachmentStoreTest, EachFailingWriteStepAnswersItsText) {
  const std::string id = sha256_hex(kPdf);
  // The dot after the identifier makes these steps match a file with a longer name, the one
  // written before the rename. Writing and syncing share one text, as do the rename and the
  // folder's flush, so the caller cannot tell those apart.
  const struct {
    std::string step;
    const char* text;
  } cases[] = {
      {"mkdir attachments", "Dossier des pièces jointes inaccessible"},
      {"open " + id + ".", "Création de pièce jointe impossible"},
      {"write " + id + ".", "Écriture de pièce jointe impossible"},
      {"sync " + id + ".", "Écriture de pièce jointe impossible"},
      {"rename " + id + ".", "Validation de pièce jointe impossible"},
      {"sync_folder attachments", "Validation de pièce jointe impossible"},
  };
  for (const auto& c : cases) {
    // With the file still in place, a put would neither open nor rename anything, so each case
    // starts without the folder and goes through every step.
    std::filesystem::remove_all(attachments());
    ASSERT_TRUE(ensure_local_folder(posix_file_system()).ok());
    FaultyFileSystem faulty;
    faulty.fail(c.step);
    Outcome failed = put(faulty, id, kPdf);
    EXPECT_EQ(failed.error(), c.text) << c.step;
  }
}

// Whatever step the program stops after, the identifier names either no file
// or the whole verified file, and a later put completes the store.
TEST_F(AttachmentStoreTest, ACutAfterAnyStepLeavesNoFileOrTheWholeFile) {
  const std::string id = sha256_hex(kPdf);
  // Has no upper bound: the put is cut after 0 steps, then 1, then 2, until it finishes before the
  // cut is reached.
  for (std::size_t steps = 0;; ++steps) {
    std::filesystem::remove_all(attachments());
    FaultyFileSystem cut;
    cut.stop_after(steps);
    Outcome outcome = put(cut, id, kPdf);
    std::optional<std::string> named = bytes_of(attachments() / id);
    if (named) EXPECT_EQ(*named, kPdf) << "cut after " << steps;
    // Runs on whatever the cut left behind, with no cleaning up in between, so leftovers must not
    // hinder a later put.
    ASSERT_TRUE(put(posix_file_system(), id, kPdf).ok());
    EXPECT_TRUE(attachment_get(posix_file_system(), id).ok());
    // The put ran to its end, so every possible cut has been tried and its own answer must be a
    // success.
    if (!cut.stopped()) {
      EXPECT_TRUE(outcome.ok());
      break;
    }
  }
}

// The check a restore makes of its records reads each file as a get would and
// answers the first refusal in the records' order, with the get's own text.
TEST_F(AttachmentStoreTest, TheCheckOfManyFilesAnswersTheFirstRefusalAsAGetWould) {
  const std::string pdf = sha256_hex(kPdf);
  const std::string png = sha256_hex(kPng);
  ASSERT_TRUE(put(posix_file_system(), pdf, kPdf).ok());
  ASSERT_TRUE(put(posix_file_system(), png, kPng).ok());
  // The identifier belongs to bytes that were never written; the file under it holds others, as if
  // changed after its put.
  const std::string altered = sha256_hex("%PDF-1.4\n% the file as it was put\n");
  put_in_attachments(altered, "%PDF-1.4\n% changed on disk\n");
  const std::string absent = sha256_hex("%PDF-1.4\n% never put\n");
  // The altered file is listed before the missing one, so its text must win; checking for missing
  // files first would give the other. Listing a file twice is accepted, and a bare string is
  // refused even though it is a valid identifier.
  const struct {
    const char* name;
    nlohmann::json ids;
    const char* text;  // nullptr: every file is intact
  } cases[] = {
      {"no records", nlohmann::json::array(), nullptr},
      {"intact files, one listed twice", {pdf, png, pdf}, nullptr},
      {"a missing file after intact ones", {pdf, png, absent}, "Pièce jointe originale absente"},
      {"an altered file before a missing one", {png, altered, absent}, "Empreinte de pièce jointe incorrecte"},
      {"an identifier that names no attachment", {pdf, "../device.json"}, "Identifiant de pièce jointe invalide"},
      {"a record without an identifier", {pdf, nullptr}, "Identifiant de pièce jointe invalide"},
      {"identifiers not given as a list", pdf, "Identifiants de pièces jointes invalides"},
  };
  for (const auto& c : cases) {
    Outcome checked = attachment_check(posix_file_system(), c.ids);
    if (!c.text) {
      ASSERT_TRUE(checked.ok()) << c.name << ": " << checked.error();
      EXPECT_TRUE(checked.value().is_null()) << c.name;
    } else {
      EXPECT_EQ(checked.error(), c.text) << c.name;
    }
  }
}

TEST_F(AttachmentStoreTest, TheCheckRefusesWhenAFileCannotBeRead) {
  const std::string id = sha256_hex(kPdf);
  ASSERT_TRUE(put(posix_file_system(), id, kPdf).ok());
  FaultyFileSystem faulty;
  faulty.fail("read " + id);
  // A failed read gets the same text as a missing file; the next check passes on the real file
  // system, so the file itself is intact.
  EXPECT_EQ(attachment_check(faulty, nlohmann::json::array({id})).error(), "Pièce jointe originale absente");
  EXPECT_TRUE(attachment_check(posix_file_system(), nlohmann::json::array({id})).ok());
}

}  // namespace
}  // namespace ondrix::testing
