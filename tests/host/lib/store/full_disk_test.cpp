/*
 * Fills the disk at the opening, the writing and the syncing of the temporary file, and checks
 * that the stored company keeps its bytes each time. Every round empties the folder, saves one
 * company on the real file system, then sends the next through a second store whose file system
 * fails. That second store must then load the old company and take a new save.
 */
#include "lib/app/save_pipeline.h"
#include "lib/store/snapshot_store.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

json company(std::uint64_t revision, const char* client) {
  return {{"schemaVersion", 10},   {"storageRevision", revision}, {"company", {{"legalName", "Atlas SARL"}}},
          {"docs", json::array()}, {"products", json::array()},   {"clients", {{{"name", client}}}},
          {"stockMovements", json::array()}};
}

class FullDiskTest : public LocalFolderTest {};

// Wherever the disk fills during a save, the stored company stays as it was
// and the refusal says why in French.
TEST_F(FullDiskTest, ASaveOnAFullDiskKeepsTheStoredCompanyAndSaysTheDiskIsFull) {
  for (const char* step : {"open company.snapshot.tmp", "write company.snapshot.tmp", "sync company.snapshot.tmp"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(folder_);
    ASSERT_TRUE(SnapshotStore(posix_file_system(), application_save_pipeline()).save(company(0, "Avant")).ok());
    const std::string before = bytes_of(in_folder(kSnapshotFile)).value();

    FaultyFileSystem fs;
    fs.fail(step, ENOSPC);
    SnapshotStore store(fs, application_save_pipeline());
    Outcome refused = store.save(company(1, "Perdu"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Écriture locale impossible : disque plein [ENOSPC]");
    EXPECT_EQ(bytes_of(in_folder(kSnapshotFile)).value(), before);

    Outcome loaded = store.load();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value()["clients"], json({{{"name", "Avant"}}}));
    // The refused save left revision 1 stored, so a company sent with 1 is still current and comes
    // back as 2.
    Outcome saved = store.save(company(1, "Après"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value()["storageRevision"], 2);
  }
}

}  // namespace
}  // namespace ondrix::testing
