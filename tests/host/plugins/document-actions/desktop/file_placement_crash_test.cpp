#include "file_placement.h"
#include "support/crash_run.h"
#include "support/faulty_file_system.h"

namespace ondrix::testing {
namespace {

using document_actions::place_file;

const std::filesystem::path kChosen = kCrashHome / "chosen";

// A copy the user was told is saved is there whole after a power cut, the
// previous copy or the new one while a save runs, never a part of either.
TEST(FilePlacementCrashTest, ACopyReportedSavedIsThereWholeAfterEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("backup and document copies", links, 64, 800);
    ASSERT_TRUE(run.fs().create_folder(kChosen, 0700).ok());
    run.fs().sync_folder(kCrashHome);
    std::vector<std::string> copies;
    for (int n = 1; n <= 2; ++n) copies.push_back(std::string(200 * n, static_cast<char>('a' + n)));
    run.start();
    for (const std::string& bytes : copies) {
      Problem failed = place_file(run.fs(), kChosen / "copie atlas.ondrix", bytes);
      ASSERT_FALSE(failed) << *failed;
      run.acknowledge();
    }
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      std::string found;
      if (!fs.read(kChosen / "copie atlas.ondrix", found).ok()) {
        EXPECT_EQ(point.acknowledged, 0u) << "a copy reported saved was lost";
        return;
      }
      const auto at = std::find(copies.begin(), copies.end(), found);
      ASSERT_NE(at, copies.end()) << "a part of a copy took its name";
      const std::size_t index = static_cast<std::size_t>(at - copies.begin());
      EXPECT_TRUE(index + 1 == point.acknowledged || index == point.acknowledged) << index;
    });
  }
}

TEST(FilePlacementCrashTest, AFailedFlushOfTheFolderIsReported) {
  CrashFileSystem crash(std::vector<std::filesystem::path>{kChosen});
  FaultyFileSystem fs(crash);
  fs.fail("sync_folder chosen");
  EXPECT_TRUE(place_file(fs, kChosen / "copie.ondrix", "{}"));
}

// Some network and FUSE file systems answer that a folder cannot be flushed:
// a copy written and flushed there is saved. Any other failed flush stays a
// failure.
TEST(FilePlacementCrashTest, AFolderThatCannotBeFlushedStillTakesTheCopy) {
  struct Row {
    int error;
    bool saved;
  };
  for (const Row& row : {Row{EINVAL, true}, Row{ENOTSUP, true}, Row{EIO, false}, Row{EROFS, false}, Row{ENOSPC, false}}) {
    SCOPED_TRACE(row.error);
    CrashFileSystem crash(std::vector<std::filesystem::path>{kChosen});
    FaultyFileSystem fs(crash);
    fs.fail("sync_folder chosen", row.error);
    const Problem failed = place_file(fs, kChosen / "copie.ondrix", "{}");
    EXPECT_EQ(!failed, row.saved) << failed.value_or("");
    std::string found;
    EXPECT_TRUE(crash.read(kChosen / "copie.ondrix", found).ok());
    EXPECT_EQ(found, "{}");
  }
  // A flush of the file's own bytes that fails so is still a failure.
  CrashFileSystem crash(std::vector<std::filesystem::path>{kChosen});
  FaultyFileSystem fs(crash);
  fs.fail("sync ", EINVAL);
  EXPECT_TRUE(place_file(fs, kChosen / "copie.ondrix", "{}"));
}

}  // namespace
}  // namespace ondrix::testing
