#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "support/crash_run.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

#include <sys/stat.h>

#include <algorithm>

namespace ondrix::testing {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PrepareLocalFolderTest : public LocalFolderTest {
 protected:
  std::filesystem::path webview() const { return folder_ / kWebViewFolder; }
};

TEST_F(PrepareLocalFolderTest, ANewInstallationsFoldersAreTheUsersAloneAndFlushedInTheirParents) {
  FaultyFileSystem fs;
  EXPECT_EQ(prepare_local_folder(fs), std::nullopt);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(webview()), 0700u);

  const std::vector<std::string> log = fs.log();
  const auto made = std::find(log.begin(), log.end(), "mkdir " + folder_.filename().string());
  ASSERT_NE(made, log.end());
  EXPECT_NE(std::find(made, log.end(), "sync_folder " + home_.filename().string()), log.end());
  const auto webview_made = std::find(log.begin(), log.end(), std::string("mkdir ") + kWebViewFolder);
  ASSERT_NE(webview_made, log.end());
  EXPECT_NE(std::find(webview_made, log.end(), "sync_folder " + folder_.filename().string()), log.end());
}

// An installation whose web view made the folders keeps its files' modes:
// only the folders are narrowed, and the program's umask is not touched, so
// the PDFs and backups the user saves stay ordinary files.
TEST_F(PrepareLocalFolderTest, FoldersMadeOpenToAllAreNarrowedAndTheirFilesLeftAsTheyAre) {
  std::filesystem::create_directories(webview());
  ::chmod(folder_.c_str(), 0755);
  ::chmod(webview().c_str(), 0755);
  put("webview/storage.sqlite3", "x");
  ::chmod(in_folder("webview/storage.sqlite3").c_str(), 0644);
  const mode_t umask_before = ::umask(022);
  ::umask(umask_before);

  EXPECT_EQ(prepare_local_folder(posix_file_system()), std::nullopt);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(webview()), 0700u);
  EXPECT_EQ(mode_of(in_folder("webview/storage.sqlite3")), 0644u);
  const mode_t umask_after = ::umask(umask_before);
  EXPECT_EQ(umask_after, umask_before);
}

// Some network and FUSE file systems cannot flush a folder: the folders are
// still kept to their owner there, and EIO still fails the start's care.
TEST_F(PrepareLocalFolderTest, AFolderThatCannotBeFlushedIsStillNarrowed) {
  for (const auto& [error, narrowed] : {std::pair{EINVAL, true}, std::pair{ENOTSUP, true}, std::pair{EIO, false}}) {
    std::filesystem::create_directories(webview());
    ::chmod(folder_.c_str(), 0755);
    ::chmod(webview().c_str(), 0755);
    FaultyFileSystem fs;
    fs.fail("sync_folder " + home_.filename().string(), error);
    EXPECT_EQ(prepare_local_folder(fs) == std::nullopt, narrowed) << error;
    EXPECT_EQ(mode_of(folder_), narrowed ? 0700u : 0755u) << error;
    EXPECT_EQ(mode_of(webview()), narrowed ? 0700u : 0755u) << error;
  }
}

TEST_F(PrepareLocalFolderTest, AReadOnlyFolderIsLeftAsItIsAndStartGoesOn) {
  std::filesystem::create_directories(webview());
  ::chmod(folder_.c_str(), 0755);
  FaultyFileSystem fs;
  fs.mount_read_only();
  EXPECT_EQ(prepare_local_folder(fs), std::nullopt);
  EXPECT_EQ(mode_of(folder_), 0755u);
}

// The web view, left to itself, makes the folder a few seconds after start
// and never flushes its parent; the folder the start prepared survives every
// power cut after it, with whatever is later saved inside.
TEST(PrepareLocalFolderCrashTest, TheFolderSurvivesEveryCutAfterStartEvenWhenAnotherMadeItFirst) {
  for (HardLinks links : kEveryLinkKind) {
    for (bool made_by_web_view : {false, true}) {
      SCOPED_TRACE(made_by_web_view ? "made unflushed by the web view" : "new");
      CrashRun run("local folder", links, 64, 200);
      const std::filesystem::path folder = local_data_folder();
      if (made_by_web_view) ASSERT_TRUE(run.fs().create_folder(folder, 0755).ok());
      run.start();
      ASSERT_EQ(prepare_local_folder(run.fs()), std::nullopt);
      run.acknowledge();
      ASSERT_EQ(write_local_json(run.fs(), folder / "cost-access.json", nlohmann::json::object()), std::nullopt);
      run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
        if (point.acknowledged == 0) return;
        FileInfo info;
        EXPECT_TRUE(fs.stat(folder, info).ok() && info.folder);
      });
    }
  }
}

}  // namespace
}  // namespace ondrix::testing
