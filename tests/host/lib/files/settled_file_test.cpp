#include "lib/device/device_record.h"
#include "lib/files/durable_file.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"
#include "support/crash_run.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ondrix::testing {
namespace {

using nlohmann::json;

const std::filesystem::path kFolder = "/data";
const std::filesystem::path kFile = kFolder / "company.snapshot.json";

// The host's own words for the error, as its texts carry them.
std::string text_of(int error) { return Status::failure(error).text(); }

// A disk holding a whole file, written and flushed by an earlier run.
struct Disk {
  CrashFileSystem crash{std::vector<std::filesystem::path>{kFolder}};
  FaultyFileSystem fs{crash};
  Disk() {
    write_durably(crash, kFile, R"({"company":{"name":"Atelier Ben Salah"}})");
    crash.sync_folder(kFolder);
  }
};

std::size_t flushes(const FaultyFileSystem& fs) {
  const std::vector<std::string> log = fs.log();
  return std::count_if(log.begin(), log.end(), [](const std::string& step) { return step.starts_with("sync"); });
}

// A disk that refuses the flush outright cannot lose what it holds to a cut
// more than it already could: the read goes on. Any other failure leaves the
// file possibly not on the disk, and what it holds is not handed out.
TEST(SettledFileTest, AFlushRefusedByTheDiskLetsTheReadGoOnAndAnyOtherFailureStopsIt) {
  struct Row {
    const char* step;
    int error;
    bool goes_on;
  };
  const Row rows[] = {
      {"sync_file company.snapshot.json", EROFS, true}, {"sync_folder data", EROFS, true},
      {"sync_folder data", EINVAL, true},                {"sync_folder data", ENOTSUP, true},
      {"sync_file company.snapshot.json", EIO, false},   {"sync_folder data", EIO, false},
      {"sync_folder data", ENOSPC, false},
  };
  for (const Row& row : rows) {
    for (bool recovering : {false, true}) {
      SCOPED_TRACE(std::string(row.step) + ", " + text_of(row.error) + (recovering ? ", recovering read" : ""));
      Disk disk;
      disk.fs.fail(row.step, row.error);
      LocalRead read = recovering ? read_local_json_recovering(disk.fs, kFile) : read_local_json(disk.fs, kFile);
      if (row.goes_on) {
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ((*read.value())["company"]["name"], "Atelier Ben Salah");
      } else {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), "Mise en sûreté de la donnée locale impossible : " + text_of(row.error));
      }
    }
  }
}

// Once per version of a file and per run: the saves that follow pay nothing
// for it, a file replaced since is flushed again, and so is the folder of a
// file that is absent; the folder's own entry, once a run.
TEST(SettledFileTest, EachVersionOfAFileIsFlushedOnceARun) {
  Disk disk;
  ASSERT_TRUE(read_local_json(disk.fs, kFile).ok());
  EXPECT_EQ(flushes(disk.fs), 3u);
  ASSERT_TRUE(read_local_json(disk.fs, kFile).ok());
  EXPECT_EQ(flushes(disk.fs), 3u);

  CrashFileSystem restarted(disk.crash);
  FaultyFileSystem next_run(restarted);
  ASSERT_TRUE(read_local_json(next_run, kFile).ok());
  EXPECT_EQ(flushes(next_run), 3u);

  ASSERT_FALSE(write_local_json(disk.crash, kFile, json{{"company", json::object()}}));
  ASSERT_TRUE(read_local_json(disk.fs, kFile).ok());
  EXPECT_EQ(flushes(disk.fs), 5u);

  ASSERT_TRUE(read_local_json(disk.fs, kFolder / "cost-access.json").ok());
  EXPECT_EQ(flushes(disk.fs), 6u);
  ASSERT_TRUE(read_local_json(disk.fs, kFolder / "cost-access.json").ok());
  EXPECT_EQ(flushes(disk.fs), 6u);
}

class SettledStartTest : public LocalFolderTest {};

// The user is told why the company or the device record is not shown.
TEST_F(SettledStartTest, AStartWhoseFlushFailsSaysWhyAndShowsNothing) {
  put(kSnapshotFile, R"({"company":{"name":"Atelier Ben Salah"},"storageRevision":1})");
  put(kDeviceFile, R"({"id":"4f1c2a9e-0b7d-4c3e-9a55-7d2f8e6b1c04","label":"PC Windows","platform":"windows","prefix":"WIN"})");
  const std::string expected = "Mise en sûreté de la donnée locale impossible : " + text_of(EIO);

  FaultyFileSystem fs;
  fs.fail(std::string("sync_file ") + kSnapshotFile, EIO);
  Outcome loaded = SnapshotStore(fs, application_save_pipeline()).load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), expected);

  fs.fail(std::string("sync_file ") + kDeviceFile, EIO);
  Outcome info = device_info(fs);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), expected);
}

}  // namespace
}  // namespace ondrix::testing
