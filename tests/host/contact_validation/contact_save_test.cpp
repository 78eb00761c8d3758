/*
 * Runs the contact rules through a real save on a temporary data folder. The fixture writes a
 * snapshot and remembers the folder's contents; each test derives an incoming snapshot from the
 * stored one and passes it to SnapshotStore::save. A refusal must return the contact message and
 * leave the folder equal to the remembered state, while an accepted save is read back from disk.
 */
#include "contact_validation/contact_guard.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"
#include "support/local_folder_fixture.h"

#include <set>

namespace ondrix::testing {
namespace {

using nlohmann::json;

constexpr const char* kPhone = "Saisissez un téléphone valide avec son indicatif pour un numéro international.";
constexpr const char* kPhoneAr = "أدخل رقم هاتف صالحاً مع رمز البلد للأرقام الدولية.";

// The contact guard as save_snapshot runs it: a refusal leaves every file
// of the data folder as it was.
class ContactSaveTest : public LocalFolderTest {
 protected:
  void SetUp() override {
    LocalFolderTest::SetUp();
    // The client's "123" and the validated document's "999" are invalid on purpose: they must not
    // block saves that leave them alone.
    stored_ = {{"schemaVersion", 9},
               {"storageRevision", 3},
               {"lang", "fr"},
               {"company", {{"name", "Atelier Ben Salah"}, {"phone", "71 123 456"}}},
               {"clients", {{{"uuid", "c1"}, {"name", "Sami"}, {"phone", "123"}}}},
               {"docs",
                {{{"uuid", "d1"}, {"status", "draft"}, {"recipientPhone", "22 123 456"}},
                 {{"uuid", "d2"}, {"status", "validated"}, {"recipientPhone", "999"}}}},
               {"products", json::array()},
               {"stockMovements", json::array()}};
    put(kSnapshotFile, compact_json(stored_));
    // Must come after put, or the snapshot file itself would look like a change made by the save.
    before_ = folder_state();
  }

  // Collects name and content pairs into a set because directory order is unspecified. Lock files
  // are left out, so one appearing during a save does not count as a write, and a file that cannot
  // be read counts as empty.
  std::set<std::pair<std::string, std::string>> folder_state() const {
    std::set<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().extension() == ".lock") continue;
      files.emplace(entry.path().filename().string(), bytes_of(entry.path()).value_or(""));
    }
    return files;
  }

  // Edits a copy, so stored_ keeps matching the file on disk and can serve the next case.
  json changed(const json::json_pointer& at, json value) const {
    json next = stored_;
    next[at] = std::move(value);
    return next;
  }

  SnapshotStore store{posix_file_system(), application_save_pipeline()};
  json stored_;
  std::set<std::pair<std::string, std::string>> before_;
};

TEST_F(ContactSaveTest, AChangedInvalidValueIsRefusedAndNothingIsWritten) {
  const struct {
    const char* name;
    json incoming;
    const char* message;
  } cases[] = {
      {"contact phone changed to another invalid value", changed("/clients/0/phone"_json_pointer, "1234"), kPhone},
      {"company phone changed", changed("/company/phone"_json_pointer, "7112"), kPhone},
      {"draft recipient changed", changed("/docs/0/recipientPhone"_json_pointer, "22 12"), kPhone},
      {"a new contact in Arabic",
       [&] {
         // The stored snapshot stays French; the message must follow the language of the snapshot
         // being saved.
         json next = changed("/lang"_json_pointer, "ar");
         next["clients"].push_back({{"uuid", "c2"}, {"phone", "12"}});
         return next;
       }(),
       kPhoneAr},
  };
  for (const auto& c : cases) {
    Outcome saved = store.save(c.incoming);
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error(), c.message) << c.name;
    EXPECT_EQ(folder_state(), before_) << c.name;
  }
}

TEST_F(ContactSaveTest, StoredInvalidValuesAndIssuedDocumentsSaveUnchecked) {
  json incoming = changed("/clients/0/name"_json_pointer, "Sami Ben Ali");
  incoming["clients"][0]["email"] = "sami@exemple.tn";
  // An issued document's contact data are a frozen copy the contact rules never check again; the
  // history guard, which runs after them, is what refuses any change to it.
  json issued_changed = incoming;
  issued_changed["docs"][1]["recipientPhone"] = "888";
  const json stored = json::parse(bytes_of(in_folder(kSnapshotFile)).value());
  // Asks the guard directly, since store.save would also run the history guard and its refusal
  // would hide this answer.
  EXPECT_FALSE(contact_save_guard(stored, issued_changed));
  Outcome saved = store.save(incoming);
  ASSERT_TRUE(saved.ok()) << saved.error();
  const json written = json::parse(bytes_of(in_folder(kSnapshotFile)).value());
  // The snapshot was sent with revision 3, and the save itself raises it by one.
  EXPECT_EQ(written["storageRevision"], 4);
  EXPECT_EQ(written["clients"][0]["phone"], "123");
  EXPECT_EQ(written["clients"][0]["email"], "sami@exemple.tn");
}

}  // namespace
}  // namespace ondrix::testing
