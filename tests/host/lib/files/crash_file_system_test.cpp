/*
 * Checks which disk contents CrashFileSystem reports after a power cut or a kill. Recording starts
 * with record, the operations under test follow, and the last of points() then holds the states a
 * cut could leave and, in killed, the file system a restarted program would find. A state maps a
 * path to its bytes, or to nullopt for a folder. What is synced before the last operation decides
 * what a cut can still undo.
 */
#include "lib/files/durable_file.h"
#include "support/crash_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace ondrix::testing {
namespace {

// The states the last operation of a step could leave.
std::vector<CrashState> last_states(const std::function<void(CrashFileSystem&)>& step) {
  CrashFileSystem fs(std::vector<std::filesystem::path>{"/d"}, HardLinks::offered, 4);
  // The first number caps the states kept for a point, the second seeds the sampling. The cap has
  // to stay above what a case can produce, or a wanted state might be dropped by the draw.
  fs.record(1000, 1);
  step(fs);
  return fs.points().back().states;
}

// A match is the whole disk, not a part of it: a state holding both /d/f.tmp and /d/f does not
// count as one holding /d/f alone.
bool holds(const std::vector<CrashState>& states, const CrashState& wanted) {
  return std::find(states.begin(), states.end(), wanted) != states.end();
}

// The handle goes away on return without a sync, which leaves the bytes open to loss.
void write_unsynced(CrashFileSystem& fs, const std::string& path, const std::string& bytes) {
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fs.open_for_write(path, file).ok());
  ASSERT_TRUE(file->write(bytes).ok());
}

TEST(CrashFileSystemTest, APowerCutLeavesWhatTheModelAllowsAndNothingElse) {
  const CrashState root{{"/", std::nullopt}, {"/d", std::nullopt}};
  auto with = [&](std::map<std::string, std::string> files) {
    CrashState state = root;
    for (auto& [path, bytes] : files) state[path] = bytes;
    return state;
  };
  struct Case {
    const char* name;
    std::function<void(CrashFileSystem&)> step;
    // Each of these has to be among the states, but the list need not be complete: a state in
    // neither list goes unchecked.
    std::vector<CrashState> possible;
    std::vector<CrashState> impossible;
  };
  const std::vector<Case> cases = {
      {"an unsynced rename may be lost, never half done",
       [](CrashFileSystem& fs) {
         write_durably(fs, "/d/f.tmp", "new");
         // Makes the entry f.tmp durable, so a disk with neither name is impossible and only the
         // rename stays in doubt.
         fs.sync_folder("/d");
         fs.rename("/d/f.tmp", "/d/f");
       },
       {with({{"/d/f.tmp", "new"}}), with({{"/d/f", "new"}})},
       {root, with({{"/d/f.tmp", "new"}, {"/d/f", "new"}})}},
      {"a synced folder keeps its rename",
       [](CrashFileSystem& fs) {
         write_durably(fs, "/d/f.tmp", "new");
         fs.rename("/d/f.tmp", "/d/f");
         fs.sync_folder("/d");
       },
       {with({{"/d/f", "new"}})},
       {with({{"/d/f.tmp", "new"}}), root}},
      {"unsynced data is lost, kept up to a block, torn in one, or zeros",
       [](CrashFileSystem& fs) {
         write_durably(fs, "/d/f", "");
         fs.sync_folder("/d");
         // With blocks of 4 bytes, the eight may survive as nothing, as "abcd", whole, as "abcd"
         // and four zeros, or torn within the first block; "abc" is none of these.
         write_unsynced(fs, "/d/f", "abcdefgh");
       },
       {with({{"/d/f", ""}}), with({{"/d/f", "abcd"}}), with({{"/d/f", "abcdefgh"}}),
        with({{"/d/f", std::string("abcd\0\0\0\0", 8)}}), with({{"/d/f", "ab\xA5\xA5"}})},
       {with({{"/d/f", "abc"}}), root}},
      {"synced bytes stay when more are appended",
       [](CrashFileSystem& fs) {
         write_durably(fs, "/d/f", "abcd");
         fs.sync_folder("/d");
         std::unique_ptr<WritableFile> file;
         fs.open_for_append("/d/f", file);
         // The flushed "abcd" fills the first block, so only the second is in doubt: zeros may
         // follow it but not replace it.
         file->write("efgh");
       },
       {with({{"/d/f", "abcd"}}), with({{"/d/f", "abcdefgh"}}), with({{"/d/f", std::string("abcd\0\0\0\0", 8)}})},
       {with({{"/d/f", ""}}), with({{"/d/f", std::string(8, '\0')}})}},
      {"folder entries not ordered by a sync land in any order",
       [](CrashFileSystem& fs) {
         write_durably(fs, "/d/a", "1");
         // write_durably flushes the bytes but not the entry in /d, so two files give 2 x 2 = 4
         // outcomes.
         write_durably(fs, "/d/b", "2");
       },
       {root, with({{"/d/a", "1"}}), with({{"/d/b", "2"}}), with({{"/d/a", "1"}, {"/d/b", "2"}})},
       {}},
      {"a flushed file keeps the bytes written before, whoever wrote them",
       [](CrashFileSystem& fs) {
         write_durably(fs, "/d/f", "");
         fs.sync_folder("/d");
         write_unsynced(fs, "/d/f", "abcdefgh");
         fs.sync_file("/d/f");
       },
       {with({{"/d/f", "abcdefgh"}})},
       {with({{"/d/f", ""}}), with({{"/d/f", "abcd"}})}},
      {"a file in a lost folder is lost with it",
       [](CrashFileSystem& fs) {
         fs.create_folder("/d/e", 0700);
         write_durably(fs, "/d/e/f", "1");
         // Keeps f's entry in /d/e, but the entry of e in /d is still unflushed: a cut keeps both
         // or neither.
         fs.sync_folder("/d/e");
       },
       {root, [&] { CrashState s = root; s["/d/e"] = std::nullopt; s["/d/e/f"] = "1"; return s; }()},
       {[&] { CrashState s = root; s["/d/e/f"] = "1"; return s; }()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CrashState> states = last_states(c.step);
    for (const CrashState& state : c.possible) EXPECT_TRUE(holds(states, state));
    for (const CrashState& state : c.impossible) EXPECT_FALSE(holds(states, state));
  }
}

// A kill loses nothing the program wrote, but makes nothing durable either:
// the next start sees it all, and a cut after that start may still undo it
// until the start itself flushes it.
TEST(CrashFileSystemTest, AStartAfterAKillSeesEverythingThatACutThenMayStillUndo) {
  CrashFileSystem fs(std::vector<std::filesystem::path>{"/d"}, HardLinks::offered, 4);
  write_durably(fs, "/d/f", "old");
  fs.sync_folder("/d");
  fs.record(1000, 1);
  write_durably(fs, "/d/f.tmp", "new");
  fs.rename("/d/f.tmp", "/d/f");
  const CrashPoint killed = fs.points().back();
  // The tmp entry reached the disk but the rename did not, so f still holds the flushed "old".
  const CrashState old_version{{"/", std::nullopt}, {"/d", std::nullopt}, {"/d/f", "old"}, {"/d/f.tmp", "new"}};
  const CrashState new_version{{"/", std::nullopt}, {"/d", std::nullopt}, {"/d/f", "new"}};
  for (bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "the start flushes the folder" : "the start only reads");
    CrashFileSystem restarted(*killed.killed);
    std::string seen;
    ASSERT_TRUE(restarted.read("/d/f", seen).ok());
    EXPECT_EQ(seen, "new");
    restarted.record(1000, 1);
    if (flushed) restarted.sync_folder("/d");
    restarted.acknowledge();
    const std::vector<CrashState> states = restarted.points().back().states;
    EXPECT_TRUE(holds(states, new_version));
    // Flushing /d settles the rename, so the old version must be gone; without it both outcomes
    // stay open, although the read above saw "new".
    EXPECT_EQ(holds(states, old_version), !flushed);
  }
}

TEST(CrashFileSystemTest, ADiskWithoutHardLinksRefusesThemAndKeepsRefusingAfterAKill) {
  CrashFileSystem fs(std::vector<std::filesystem::path>{"/d"}, HardLinks::refused, 4);
  write_durably(fs, "/d/f", "1");
  fs.record(1000, 1);
  EXPECT_EQ(fs.link("/d/f", "/d/g").code(), EPERM);
  write_durably(fs, "/d/h", "2");
  CrashFileSystem restarted(*fs.points().back().killed);
  EXPECT_EQ(restarted.link("/d/f", "/d/g").code(), EPERM);
  CrashFileSystem offered(std::vector<std::filesystem::path>{"/d"});
  write_durably(offered, "/d/f", "1");
  EXPECT_TRUE(offered.link("/d/f", "/d/g").ok());
}

TEST(CrashFileSystemTest, TooManyStatesAreSampledFromTheSeedAndTheSameSeedDrawsTheSameSample) {
  auto run = [](std::uint64_t seed) {
    CrashFileSystem fs(std::vector<std::filesystem::path>{"/d"}, HardLinks::offered, 4);
    fs.record(10, seed);
    // Each file can at least be absent, empty, "abcd" or whole, so twelve of them give 4^12 =
    // 16777216 combinations or more, far past the cap of 10.
    for (int i = 0; i < 12; ++i) write_unsynced(fs, "/d/f" + std::to_string(i), "abcdefgh");
    return fs.points().back();
  };
  const CrashPoint point = run(7);
  EXPECT_TRUE(point.sampled);
  EXPECT_GT(point.possible, 1000000u);
  EXPECT_LE(point.states.size(), 10u);
  EXPECT_EQ(run(7).states, point.states);
}

}  // namespace
}  // namespace ondrix::testing
