/*
 * Checks how local JSON files are written, read and recovered, on real files in a test folder. A
 * write fills a "tmp" sibling, puts the previous version aside as "bak", then renames "tmp" over
 * the file. FaultyFileSystem makes a named step of that path fail, or stops everything after a
 * number of steps; a recovering read through posix_file_system then shows what the next start
 * would get. Tests that loop call reset before each round, since the files left by one round would
 * change the next.
 */
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"
#include "lib/files/local_json.h"

#include <sys/stat.h>

#include <regex>
#include <system_error>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// Written exactly as compact_json prints them, so file bytes can be compared directly. In the
// tests that break a write, v0 is the older backup, v1 the current file and v2 the version being
// saved.
const std::string kV0 = R"({"v":0})";
const std::string kV1 = R"({"v":1})";
const std::string kV2 = R"({"v":2})";
// The siblings are company.snapshot.tmp and company.snapshot.bak; the fault steps below spell
// these names out and have to follow any change here.
const char* kFile = "company.snapshot.json";

// The ending expected when a fault is armed without an error code of its own. EIO keeps the
// system's description, so no French text is needed here.
std::string eio() { return std::error_code(EIO, std::generic_category()).message(); }

// Picks files by the word "corrupt" alone and then checks the full name, so a badly named copy
// fails the test instead of going uncounted.
std::vector<std::string> corrupt_copies(const std::filesystem::path& folder) {
  // The name ends in a random (version 4) UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  static const std::regex name(R"(company\.snapshot\.corrupt-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string file = entry.path().filename().string();
    if (file.find("corrupt") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(file, name)) << file;
      found.push_back(file);
    }
  }
  return found;
}

class LocalJsonTest : public LocalFolderTest {
 protected:
  void SetUp() override {
    // The base comes first: reset works on folder_, which belongs to it.
    LocalFolderTest::SetUp();
    reset();
  }
  void reset() const {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  std::filesystem::path file() const { return in_folder(kFile); }
  // An empty optional means the file is missing, which these tests tell apart from a file of zero
  // bytes.
  std::optional<std::string> main_bytes() const { return bytes_of(file()); }
  std::optional<std::string> bak_bytes() const { return bytes_of(sibling(file(), "bak")); }
  std::optional<std::string> tmp_bytes() const { return bytes_of(sibling(file(), "tmp")); }
};

// Only the part after the last dot is replaced, so "company.snapshot" stays whole. Two files that
// differ in that last part alone would therefore share one "tmp" and one "bak".
TEST(SiblingName, ReplacesTheLastExtensionOrAppendsOne) {
  EXPECT_EQ(sibling("/d/company.snapshot.json", "tmp"), "/d/company.snapshot.tmp");
  EXPECT_EQ(sibling("/d/before-restore-1.json", "bak"), "/d/before-restore-1.bak");
  EXPECT_EQ(sibling("/d/device", "tmp"), "/d/device.tmp");
}

TEST_F(LocalJsonTest, WritesCompactJsonWithKeysInByteOrder) {
  // Byte order puts capitals before small letters and "é", whose first UTF-8 byte is 0xC3, after
  // both: B, a, b outside and Z, d, é inside. The "é" is written as it is, not escaped.
  json value = json::parse(R"({"b":1,"a":[1,2.5,{"é":true,"d":null,"Z":"x"}],"B":-3})");
  ASSERT_FALSE(write_local_json(posix_file_system(), file(), value));
  EXPECT_EQ(main_bytes(), R"({"B":-3,"a":[1,2.5,{"Z":"x","d":null,"é":true}],"b":1})");
}

// Uses the base fixture because LocalJsonTest makes the folder in SetUp, and the mode checked here
// would then not come from ensure_local_folder.
TEST_F(LocalFolderTest, EnsureLocalFolderCreatesAPrivateFolderOnce) {
  Fallible<std::filesystem::path> made = ensure_local_folder(posix_file_system());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value(), folder_);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_local_folder(posix_file_system()).ok());
}

TEST_F(LocalJsonTest, OnlyANonExistentFileReadsAsAbsent) {
  // A read has three answers: an error, success with a value, and success without one, which means
  // the file is absent.
  LocalRead missing = read_local_json(posix_file_system(), file());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value());

  FaultyFileSystem fs;
  // A file that cannot be examined must not pass for an absent one, or a caller could take
  // existing data for a fresh start.
  fs.fail("stat company.snapshot.json", EACCES);
  LocalRead denied = read_local_json(fs, file());
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Lecture locale impossible : permission refusée [EACCES]");

  // A folder under the file's name exists but cannot be read as JSON, so it has to be an error
  // too.
  std::filesystem::create_directories(file());
  LocalRead folder = read_local_json(posix_file_system(), file());
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().starts_with("Lecture locale impossible : ")) << folder.error();
}

TEST_F(LocalJsonTest, WritersKeepThePreviousVersionOnlyWhenAsked) {
  ASSERT_FALSE(write_local_json(posix_file_system(), file(), json::parse(kV1)));
  EXPECT_FALSE(bak_bytes());
  ASSERT_FALSE(write_local_json(posix_file_system(), file(), json::parse(kV2)));
  EXPECT_EQ(main_bytes(), kV2);
  EXPECT_EQ(bak_bytes(), kV1);
  EXPECT_FALSE(tmp_bytes());

  // This writer keeps no previous version and also removes the "bak" left by the write before it.
  ASSERT_FALSE(write_json_file(posix_file_system(), file(), json::parse(kV0)));
  EXPECT_EQ(main_bytes(), kV0);
  EXPECT_FALSE(bak_bytes());
}

// The rows follow the order of the write. Both writers take the same steps and leave the same
// files after a failure; only their texts differ.
TEST_F(LocalJsonTest, EveryFailedWriteStepAnswersItsTextAndLeavesTheOldVersionReadable) {
  struct Row {
    const char* step;
    const char* local_text;
    const char* file_text;
    // Stays v1 until the rename has happened. When only the folder flush after it fails, the write
    // reports an error although the file already holds v2.
    std::string main_after;
    // v0 until the old backup is removed, then nothing. A failed rename also takes back the link
    // just made, while a failed folder flush leaves v1 there, even for write_json_file, which
    // drops it only after that flush.
    std::optional<std::string> bak_after;
    // True once "tmp" has been written and closed and not yet renamed; where it is false, what
    // remains of "tmp" is not checked.
    bool tmp_complete;
  };
  const Row rows[] = {
      {"open company.snapshot.tmp", "Écriture locale impossible : ", "Écriture locale impossible : ", kV1, kV0, false},
      {"write company.snapshot.tmp", "Écriture locale impossible : ", "Écriture locale impossible : ", kV1, kV0, false},
      {"sync company.snapshot.tmp", "Écriture locale impossible : ", "Écriture locale impossible : ", kV1, kV0, false},
      {"close company.snapshot.tmp", "Écriture locale impossible : ", "Écriture locale impossible : ", kV1, kV0, false},
      {"stat company.snapshot.bak", "Ancienne sauvegarde locale inaccessible : ", "Ancienne sauvegarde inaccessible : ",
       kV1, kV0, true},
      {"remove company.snapshot.bak", "Ancienne sauvegarde locale inaccessible : ",
       "Ancienne sauvegarde inaccessible : ", kV1, kV0, true},
      {"stat company.snapshot.json", "Protection de la donnée locale impossible : ",
       "Protection de la donnée impossible : ", kV1, std::nullopt, true},
      {"link company.snapshot.json", "Protection de la donnée locale impossible : ",
       "Protection de la donnée impossible : ", kV1, std::nullopt, true},
      {"rename company.snapshot.tmp", "Validation de la donnée locale impossible : ",
       "Validation de la donnée impossible : ", kV1, std::nullopt, true},
      {"sync_folder", "Validation de la donnée locale impossible : ", "Validation de la donnée impossible : ", kV2,
       kV1, false},
  };
  for (bool keeps_backup : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.step) + (keeps_backup ? " (write_local_json)" : " (write_json_file)"));
      reset();
      put("company.snapshot.json", kV1);
      // An older backup has to exist, or the step that removes it would not be reached.
      put("company.snapshot.bak", kV0);

      FaultyFileSystem fs;
      fs.fail(row.step);
      Problem failed = keeps_backup ? write_local_json(fs, file(), json::parse(kV2))
                                    : write_json_file(fs, file(), json::parse(kV2));
      ASSERT_TRUE(failed);
      EXPECT_EQ(*failed, (keeps_backup ? row.local_text : row.file_text) + eio());
      EXPECT_EQ(main_bytes(), row.main_after);
      EXPECT_EQ(bak_bytes(), row.bak_after);
      if (row.tmp_complete) {
        EXPECT_EQ(tmp_bytes(), kV2);
      }

      // Reads without faults, as a later start would. The file is present in all these rows, so
      // the answer is the file itself and not its backup.
      LocalRead after = read_local_json_recovering(posix_file_system(), file());
      ASSERT_TRUE(after.ok() && after.value()) << after.error();
      EXPECT_EQ(compact_json(*after.value()), row.main_after);
    }
  }
}

// FAT, exFAT and some network mounts refuse hard links; "bak" is then made
// by moving the file, and saving still works.
const int kNoHardLinks[] = {EPERM, EXDEV, ENOTSUP};

TEST_F(LocalJsonTest, WithoutHardLinksBothWritersStillReplaceTheFile) {
  for (int error : kNoHardLinks) {
    SCOPED_TRACE(std::error_code(error, std::generic_category()).message());
    reset();
    FaultyFileSystem fs;
    fs.refuse_links(error);
    // Three writes cover three situations: no file to protect, a file but no "bak", and a "bak"
    // that has to make way for the next one.
    ASSERT_FALSE(write_local_json(fs, file(), json::parse(kV0)));
    ASSERT_FALSE(write_local_json(fs, file(), json::parse(kV1)));
    ASSERT_FALSE(write_local_json(fs, file(), json::parse(kV2)));
    EXPECT_EQ(main_bytes(), kV2);
    EXPECT_EQ(bak_bytes(), kV1);
    EXPECT_FALSE(tmp_bytes());

    ASSERT_FALSE(write_json_file(fs, file(), json::parse(kV0)));
    EXPECT_EQ(main_bytes(), kV0);
    EXPECT_FALSE(bak_bytes());
  }
}

TEST_F(LocalJsonTest, WithoutHardLinksAFailedMoveLeavesThePreviousVersionReadable) {
  struct Row {
    const char* name;
    std::vector<const char*> failing;
    const char* text;
    // Can be empty here: without links the file itself is moved to "bak", so for a moment nothing
    // bears its name.
    std::optional<std::string> main_after;
    std::optional<std::string> bak_after;
  };
  const Row rows[] = {
      {"file to bak", {"rename company.snapshot.json"}, "Protection de la donnée locale impossible : ", kV1,
       std::nullopt},
      {"tmp to file, moved back", {"rename company.snapshot.tmp"}, "Validation de la donnée locale impossible : ", kV1,
       std::nullopt},
      {"tmp to file, move back fails too", {"rename company.snapshot.tmp", "rename company.snapshot.bak"},
       "Validation de la donnée locale impossible : ", std::nullopt, kV1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    put("company.snapshot.json", kV1);
    put("company.snapshot.bak", kV0);
    FaultyFileSystem fs;
    // The cast below makes outer wrap fs; without it, the copy constructor would be chosen.
    fs.refuse_links(EXDEV);
    // One fault at a time: the next is armed when the previous has fired.
    FaultyFileSystem outer(static_cast<FileSystem&>(fs));
    // The outer layer carries the first fault and fs beneath it the second, so the rename and the
    // move back can both fail within one write.
    outer.fail(row.failing[0]);
    if (row.failing.size() > 1) fs.fail(row.failing[1]);
    Problem failed = write_local_json(outer, file(), json::parse(kV2));
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, row.text + eio());
    EXPECT_EQ(main_bytes(), row.main_after);
    EXPECT_EQ(bak_bytes(), row.bak_after);
    // "tmp" is whole in all three rows, yet the read below must answer v1: a version whose write
    // was reported as failed is not picked up from "tmp".
    EXPECT_EQ(tmp_bytes(), kV2);

    LocalRead after = read_local_json_recovering(posix_file_system(), file());
    ASSERT_TRUE(after.ok() && after.value()) << after.error();
    EXPECT_EQ(compact_json(*after.value()), kV1);
  }
}

TEST_F(LocalJsonTest, WithoutHardLinksAWriteCutAfterAnyStepLeavesTheOldOrTheNewVersion) {
  bool saw_new = false;
  // No upper bound is needed: the loop ends with the first round in which the write finishes
  // before its step limit. Round 0 stops before the first step.
  for (std::size_t steps = 0;; ++steps) {
    SCOPED_TRACE("cut after " + std::to_string(steps) + " steps");
    reset();
    ASSERT_FALSE(write_local_json(posix_file_system(), file(), json::parse(kV0)));
    // Leaves v1 in the file and v0 in "bak", so an answer of v0 would show that recovery went back
    // too far.
    ASSERT_FALSE(write_local_json(posix_file_system(), file(), json::parse(kV1)));

    FaultyFileSystem fs;
    fs.refuse_links(EPERM);
    fs.stop_after(steps);
    Problem failed = write_local_json(fs, file(), json::parse(kV2));
    bool finished = !fs.stopped();

    LocalRead after = read_local_json_recovering(posix_file_system(), file());
    ASSERT_TRUE(after.ok()) << after.error();
    ASSERT_TRUE(after.value());
    std::string got = compact_json(*after.value());
    // Once a cut at some step gives the new version, a cut at a later step may not bring the old
    // one back.
    if (saw_new) {
      EXPECT_EQ(got, kV2);
    } else {
      EXPECT_TRUE(got == kV1 || got == kV2) << got;
    }
    saw_new = saw_new || got == kV2;

    // Whether a cut write reports a problem is left open; only the complete one has to succeed and
    // keep v1 as its backup.
    if (finished) {
      EXPECT_FALSE(failed);
      EXPECT_EQ(got, kV2);
      EXPECT_EQ(bak_bytes(), kV1);
      break;
    }
  }
}

TEST_F(LocalJsonTest, AValueThatCannotBeSerializedChangesNothing) {
  put("company.snapshot.json", kV1);
  // The byte 0xFF is not valid UTF-8, so the JSON library cannot print this string. The value is
  // serialized before "tmp" is opened, which is why no file changes.
  Problem failed = write_local_json(posix_file_system(), file(), json(std::string("\xff")));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("Préparation locale impossible : ")) << *failed;
  EXPECT_EQ(main_bytes(), kV1);
  EXPECT_FALSE(tmp_bytes());
}

// The program may be killed between any two steps of a write: the next read
// must give the old or the new version, never nothing and never an older one.
TEST_F(LocalJsonTest, AWriteCutAfterAnyStepLeavesTheOldOrTheNewVersion) {
  bool saw_new = false;
  for (std::size_t steps = 0;; ++steps) {
    SCOPED_TRACE("cut after " + std::to_string(steps) + " steps");
    reset();
    ASSERT_FALSE(write_local_json(posix_file_system(), file(), json::parse(kV0)));
    ASSERT_FALSE(write_local_json(posix_file_system(), file(), json::parse(kV1)));

    FaultyFileSystem fs;
    // Unlike the test without links, the file keeps its name throughout: a cut between removing
    // the old "bak" and linking the new one still finds v1 in place.
    fs.stop_after(steps);
    Problem failed = write_local_json(fs, file(), json::parse(kV2));
    bool finished = !fs.stopped();

    LocalRead after = read_local_json_recovering(posix_file_system(), file());
    ASSERT_TRUE(after.ok()) << after.error();
    ASSERT_TRUE(after.value());
    std::string got = compact_json(*after.value());
    if (saw_new) {
      EXPECT_EQ(got, kV2);
    } else {
      EXPECT_TRUE(got == kV1 || got == kV2) << got;
    }
    saw_new = saw_new || got == kV2;

    if (finished) {
      EXPECT_FALSE(failed);
      EXPECT_EQ(got, kV2);
      EXPECT_EQ(bak_bytes(), kV1);
      break;
    }
  }
}

TEST_F(LocalJsonTest, RecoveryCutAfterAnyStepStillRecoversLater) {
  for (std::size_t steps = 0;; ++steps) {
    SCOPED_TRACE("cut after " + std::to_string(steps) + " steps");
    reset();
    // JSON broken off in the middle, so the file cannot be parsed and the read has to turn to
    // "bak".
    put("company.snapshot.json", R"({"v":)");
    put("company.snapshot.bak", kV1);

    FaultyFileSystem fs;
    fs.stop_after(steps);
    // The result is ignored, since a cut recovery may well fail; what counts is that the next read
    // succeeds.
    read_local_json_recovering(fs, file());
    bool finished = !fs.stopped();

    LocalRead after = read_local_json_recovering(posix_file_system(), file());
    ASSERT_TRUE(after.ok()) << after.error();
    ASSERT_TRUE(after.value());
    EXPECT_EQ(compact_json(*after.value()), kV1);
    // Recovery leaves "bak" in place, so a cut while the file is being restored can be followed by
    // another attempt.
    EXPECT_EQ(bak_bytes(), kV1);
    if (finished) break;
  }
}

TEST_F(LocalJsonTest, RecoveringReadRestoresFromBakAndKeepsTheDamagedCopy) {
  struct Row {
    const char* name;
    // Empty means the file is not created at all, whereas "" creates one of zero bytes, which
    // counts as damaged.
    std::optional<std::string> main;
    std::optional<std::string> bak;
    std::optional<std::string> value;   // else an error
    const char* error_prefix;
    std::optional<std::string> main_after;
    // A damaged file is set aside only when "bak" can replace it: with both damaged, "[" stays
    // where it is and no copy is made.
    std::size_t corrupt_copies;
  };
  const Row rows[] = {
      {"damaged main", R"({"v":)", kV1, kV1, "", kV1, 1},
      {"empty main", "", kV1, kV1, "", kV1, 1},
      {"missing main", std::nullopt, kV1, kV1, "", kV1, 0},
      {"good main", kV2, kV1, kV2, "", kV2, 0},
      {"both damaged", "[", "{", std::nullopt, "Donnée locale illisible : ", "[", 0},
      {"missing main, damaged bak", std::nullopt, "{", std::nullopt, "Donnée locale illisible : ", std::nullopt, 0},
      {"damaged main, no bak", "[", std::nullopt, std::nullopt, "Donnée locale illisible : ", "[", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    if (row.main) put(kFile, *row.main);
    if (row.bak) put("company.snapshot.bak", *row.bak);

    LocalRead read = read_local_json_recovering(posix_file_system(), file());
    if (row.value) {
      ASSERT_TRUE(read.ok()) << read.error();
      ASSERT_TRUE(read.value());
      EXPECT_EQ(compact_json(*read.value()), *row.value);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_TRUE(read.error().starts_with(row.error_prefix)) << read.error();
    }
    EXPECT_EQ(main_bytes(), row.main_after);
    // Unchanged in every row, whether it was used, not needed or itself damaged.
    EXPECT_EQ(bak_bytes(), row.bak);
    std::vector<std::string> copies = corrupt_copies(folder_);
    ASSERT_EQ(copies.size(), row.corrupt_copies);
    if (!copies.empty()) {
      // The copy holds the damaged bytes as they were, down to zero bytes for the empty file.
      EXPECT_EQ(bytes_of(folder_ / copies[0]), row.main);
    }
  }
}

}  // namespace
}  // namespace ondrix::testing
