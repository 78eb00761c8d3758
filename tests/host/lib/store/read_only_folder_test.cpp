/*
 * Checks what still works once the data folder can no longer be written: the company and the
 * device record load, while every way of changing the company is refused with one text. The
 * fixture first creates both files on the real file system, then mounts its faulty one read-only,
 * and the tests work through that one. The last test asks the same question of an ordinary folder.
 */
#include "lib/app/save_pipeline.h"
#include "lib/device/device_record.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

json company(std::uint64_t revision) {
  return {{"schemaVersion", 10},       {"storageRevision", revision},  {"company", {{"legalName", "Atlas SARL"}}},
          {"docs", json::array()},     {"products", json::array()},    {"clients", {{{"name", "Client gardé"}}}},
          {"stockMovements", json::array()}};
}

// A data folder on a file system mounted read-only: everything that would
// change the disk fails with EROFS, and root's rights do not help.
class ReadOnlyFolderTest : public LocalFolderTest {
 protected:
  // The order matters: the company and the device record must exist before the mount, after which
  // fs_ could create neither. Their contents are kept to compare with later.
  void SetUp() override {
    LocalFolderTest::SetUp();
    ASSERT_TRUE(SnapshotStore(posix_file_system(), application_save_pipeline()).save(company(0)).ok());
    Fallible<json> made = load_device_record(posix_file_system());
    ASSERT_TRUE(made.ok()) << made.error();
    device_ = made.value();
    before_ = snapshot_bytes();
    fs_.mount_read_only();
  }

  std::string snapshot_bytes() const { return bytes_of(in_folder(kSnapshotFile)).value(); }

  FaultyFileSystem fs_;
  json device_;
  std::string before_;
};

TEST_F(ReadOnlyFolderTest, TheCompanyAndTheDeviceRecordLoadAsStored) {
  SnapshotStore store(fs_, application_save_pipeline());
  Outcome loaded = store.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value()["clients"], json({{{"name", "Client gardé"}}}));
  EXPECT_EQ(loaded.value()["storageRevision"], 1);

  Fallible<json> record = load_device_record(fs_);
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record.value(), device_);

  Fallible<bool> read_only = local_folder_read_only(fs_);
  ASSERT_TRUE(read_only.ok()) << read_only.error();
  EXPECT_TRUE(read_only.value());
}

TEST_F(ReadOnlyFolderTest, EveryChangeIsRefusedWithTheReadOnlyTextAndNothingMoves) {
  SnapshotStore store(fs_, application_save_pipeline());
  // The save of changes sends a base that is a bare number, yet it must get the read-only text
  // like the others, so the folder's state is reported ahead of any fault in the message.
  const struct {
    const char* name;
    std::function<Outcome()> change;
  } changes[] = {
      {"save", [&] { return store.save(company(1)); }},
      {"save of changes", [&] { return store.save_changes({{"base", 1}}); }},
      {"clear", [&] { return store.clear(); }},
      {"restore", [&] { return store.restore(company(1)); }},
      {"recover", [&] { return store.recover(company(1)); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    Outcome refused = change.change();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kReadOnlyFolder);
    EXPECT_EQ(snapshot_bytes(), before_);
  }
  // The refusals must not disturb the store either: the same one still loads revision 1.
  Outcome loaded = store.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value()["storageRevision"], 1);
}

TEST_F(ReadOnlyFolderTest, ARecordThatWasNeverMadeCannotBeMadeThere) {
  // Removed directly on disk, since only fs_ is read-only; loading must then make a new record,
  // which fs_ refuses.
  std::filesystem::remove(in_folder(kDeviceFile));
  Fallible<json> record = load_device_record(fs_);
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error(), kReadOnlyFolder);
}

TEST_F(LocalFolderTest, AWritableFolderIsNotReadOnly) {
  Fallible<bool> read_only = local_folder_read_only(posix_file_system());
  ASSERT_TRUE(read_only.ok()) << read_only.error();
  EXPECT_FALSE(read_only.value());
}

}  // namespace
}  // namespace ondrix::testing
