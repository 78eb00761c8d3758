#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

class StoreWithoutHardLinksTest : public LocalFolderTest {};

// On FAT, exFAT or a network mount that refuses hard links, every save still
// succeeds and "bak" still holds the version it replaced.
TEST_F(StoreWithoutHardLinksTest, SavesSucceedAndKeepThePreviousVersion) {
  FaultyFileSystem fs;
  fs.refuse_links(EPERM);
  SnapshotStore store(fs, application_save_pipeline());
  json snapshot = {{"schemaVersion", 9}, {"company", json::object()}, {"docs", json::array()},
                   {"products", json::array()}, {"clients", json::array()}, {"stockMovements", json::array()}};
  for (int revision = 1; revision <= 3; ++revision) {
    Outcome saved = store.save(snapshot);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value()["storageRevision"], revision);
    snapshot = saved.value()["snapshot"];
  }
  json bak = json::parse(bytes_of(sibling(in_folder(kSnapshotFile), "bak")).value());
  EXPECT_EQ(bak["storageRevision"], 2);
  Outcome loaded = SnapshotStore(posix_file_system(), application_save_pipeline()).load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value()["storageRevision"], 3);
}

}  // namespace
}  // namespace ondrix::testing
