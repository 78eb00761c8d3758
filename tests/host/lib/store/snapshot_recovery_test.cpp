/*
 * Checks, on a real folder, how the snapshot store gets out of an unreadable state: recover() has
 * to move the damaged files aside under new names before the backup sent by the page takes their
 * place. The tests plant bytes in the main file and its "bak", call load(), read_ahead() or
 * recover(), then list the folder and compare contents. Failures and stops are injected through
 * FaultyFileSystem, and a fresh store on the posix file system plays the restart. Loops share one
 * folder, so each turn empties it before planting its own state.
 */
#include "cost_access/cost_access.h"
#include "lib/app/command_table.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

#include <map>
#include <set>

namespace ondrix::testing {
namespace {

using nlohmann::json;

constexpr const char* kSetAside = "Protection de la base endommagée impossible : ";
constexpr const char* kDamaged = "{\"schemaVersion\":9,\"docs\":[";
// Differs from kDamaged, so that counting by bytes shows which of the two files was lost.
constexpr const char* kDamagedBak = "pas du JSON";

// Revision 7 and the refused cost access are there to be replaced: a recovery stamps revision 1
// and answers with the store's own access state. The single document identifies this backup when
// it is loaded later.
json backup() {
  return {{"schemaVersion", 9},
          {"storageRevision", 7},
          {"costAccess", {{"allowed", false}}},
          {"company", {{"name", "Atelier Ben Salah"}}},
          {"docs", json::array({{{"id", "FAC-2026-0001"}}})},
          {"products", json::array()},
          {"clients", json::array()},
          {"stockMovements", json::array()}};
}

class SnapshotRecoveryTest : public LocalFolderTest {
 protected:
  std::filesystem::path file() const { return in_folder(kSnapshotFile); }
  // Parsing throws on damaged bytes, so call this only once a recovery has succeeded.
  json stored() const { return json::parse(bytes_of(file()).value()); }

  // The files of the local folder by name, with their bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      found[entry.path().filename().string()] = bytes_of(entry.path()).value_or("");
    }
    return found;
  }

  // The bytes of every "corrupt-" sibling of the snapshot file.
  std::multiset<std::string> set_aside() const {
    // A multiset, so two copies with equal bytes still count as two.
    std::multiset<std::string> kept;
    for (const auto& [name, bytes] : files()) {
      if (name.starts_with("company.snapshot.corrupt-")) {
        // The check does not stop the walk: an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(name.size(), std::string("company.snapshot.corrupt-").size() + 36) << name;
        kept.insert(bytes);
      }
    }
    return kept;
  }

  // Without with_bak an existing "bak" stays where it is, so callers start from a folder that has
  // none.
  void damage_store(bool with_bak) const {
    put(kSnapshotFile, kDamaged);
    if (with_bak) put("company.snapshot.bak", kDamagedBak);
  }
};

TEST_F(SnapshotRecoveryTest, AnUnreadableStoreIsSetAsideWholeAndTheBackupInstalledAtRevisionOne) {
  damage_store(true);
  SnapshotStore store{posix_file_system(), application_save_pipeline()};
  ASSERT_FALSE(store.load().ok());

  Outcome recovered = store.recover(backup());
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  // The page holds what it sent: only the stamps written come back.
  EXPECT_EQ(recovered.value(), json({{"savedAt", stored()["savedAt"]}, {"storageRevision", 1},
                                     {"costAccess", {{"allowed", true}, {"configured", false}}}}));

  EXPECT_EQ(set_aside(), (std::multiset<std::string>{kDamaged, kDamagedBak}));
  EXPECT_FALSE(std::filesystem::exists(in_folder("company.snapshot.bak")));
  EXPECT_FALSE(stored().contains("costAccess"));
  EXPECT_EQ(stored()["storageRevision"], 1);

  // The store works again as any other: the page saves what it sent, stamped.
  Outcome loaded = store.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // What the page would hold: update() replaces top-level keys, so revision 7 becomes 1,
  // costAccess becomes the answered one and savedAt is added, while the documents stay as sent.
  json written = backup();
  written.update(recovered.value());
  EXPECT_EQ(loaded.value(), written);
  json next = loaded.value();
  next.erase("costAccess");
  EXPECT_TRUE(store.save(next).ok());
  // Still the two copies from the recovery: an ordinary save sets nothing aside.
  EXPECT_EQ(set_aside().size(), 2u);
}

TEST_F(SnapshotRecoveryTest, WhatALoadRefusesIsRecoveredAndWhatItReadsIsNot) {
  struct Case {
    // An empty optional means the file is not planted at all, which differs from a file with no
    // bytes.
    const char* what;
    std::optional<std::string> main, bak;
    bool recovers;
  };
  const std::string company = compact_json(backup());
  const std::vector<Case> cases = {
      {"damaged file without bak", kDamaged, std::nullopt, true},
      {"no file and a damaged bak", std::nullopt, "[1,", true},
      {"a file that is not an object", "[1,2]", std::nullopt, true},
      {"a readable file", company, std::nullopt, false},
      {"a damaged file with a good bak", kDamaged, company, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder_);
    if (c.main) put(kSnapshotFile, *c.main);
    if (c.bak) put("company.snapshot.bak", *c.bak);
    SnapshotStore store{posix_file_system(), application_save_pipeline()};
    // Taken before the call, because in the recovering cases every planted file is damaged and has
    // to turn up among the set-aside copies. With no main file and "[1," as "bak", exactly one
    // copy is expected.
    const auto before = files();

    // No load comes first here: recover() has to judge by itself whether the files are readable.
    Outcome recovered = store.recover(backup());
    if (!c.recovers) {
      EXPECT_EQ(recovered.error(), "La base locale est lisible : rechargez les données avant de restaurer");
      EXPECT_TRUE(store.load().ok());
      continue;
    }
    ASSERT_TRUE(recovered.ok()) << recovered.error();
    std::multiset<std::string> expected;
    for (const auto& [name, bytes] : before) expected.insert(bytes);
    EXPECT_EQ(set_aside(), expected);
    EXPECT_EQ(stored()["docs"], backup()["docs"]);
  }
}

// What the program reads ahead at start must change nothing of what the
// page's first load answers and leaves in the folder, whatever the folder
// holds; a company it read is not read again by that load.
TEST_F(SnapshotRecoveryTest, AReadAheadLeavesTheFirstLoadAnsweringAndLeavingWhatItWouldHave) {
  struct Case {
    const char* what;
    std::optional<std::string> main, bak;
  };
  const std::string company = compact_json(backup());
  const std::vector<Case> cases = {
      {"no company", std::nullopt, std::nullopt},
      {"a readable file", company, std::nullopt},
      {"a file an earlier version wrote, spaced", "{ \"schemaVersion\": 9,\n \"company\": {}, \"docs\": [], \"clients\": [],"
                                                  " \"products\": [] }", std::nullopt},
      {"a damaged file with a good bak", kDamaged, company},
      {"a damaged file and a damaged bak", kDamaged, kDamagedBak},
      {"a file that is not an object", "[1,2]", std::nullopt},
  };
  // The folder's files by name, each set-aside copy under one name.
  auto folder = [this] {
    // A multimap, since two set-aside copies share one key and a map would drop the second.
    std::multimap<std::string, std::string> found;
    for (const auto& [name, bytes] : files()) {
      found.emplace(name.starts_with("company.snapshot.corrupt-") ? "company.snapshot.corrupt-" : name, bytes);
    }
    return found;
  };
  // The prefixes keep the forms apart, so a load answering text in one run and a value in the
  // other counts as a difference.
  auto answer = [](const Outcome& loaded) {
    if (!loaded.ok()) return "refused: " + loaded.error();
    return loaded.text() ? "text: " + *loaded.text() : "value: " + loaded.value().dump();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<bool, std::pair<std::string, std::multimap<std::string, std::string>>> seen;
    for (const bool ahead : {false, true}) {
      std::filesystem::remove_all(folder_);
      if (c.main) put(kSnapshotFile, *c.main);
      if (c.bak) put("company.snapshot.bak", *c.bak);
      FaultyFileSystem fs;
      SnapshotStore store{fs, application_save_pipeline()};
      if (ahead) store.read_ahead();
      // Measured after the read ahead, so that its own reads are not held against the load.
      const std::size_t before = fs.log().size();
      // Braced initialisers run from left to right, so the folder is listed after the load has
      // made its changes.
      seen[ahead] = {answer(store.load()), folder()};
      if (ahead && seen[ahead].first.starts_with("text: ")) {
        for (std::size_t step = before; step < fs.log().size(); ++step) EXPECT_FALSE(fs.log()[step].starts_with("read ")) << fs.log()[step];
      }
    }
    EXPECT_EQ(seen[true], seen[false]);
  }
}

TEST_F(SnapshotRecoveryTest, ARefusedRecoveryMovesNothing) {
  damage_store(false);
  {
    SnapshotStore store{posix_file_system(), application_save_pipeline()};
    json broken = backup();
    broken.erase("stockMovements");
    EXPECT_EQ(store.recover(broken).error(), "Sauvegarde invalide");
  }
  {
    CostAccess access{posix_file_system()};
    ASSERT_TRUE(access.command("configure", "secret-42").ok());
    ASSERT_TRUE(access.command("lock", "").ok());
    // The store shares this access object, so the lock set just above is what makes it refuse a
    // valid backup.
    SnapshotStore store{posix_file_system(), access, application_save_pipeline()};
    EXPECT_EQ(store.recover(backup()).error(),
              "Accès aux coûts protégé. Déverrouillez avec un utilisateur habilité.");
  }
  EXPECT_EQ(bytes_of(file()), kDamaged);
  EXPECT_TRUE(set_aside().empty());
}

TEST_F(SnapshotRecoveryTest, AFailedMoveAsideOrWriteKeepsTheDamagedBytesAndCanBeRetried) {
  for (const char* step : {"rename company.snapshot.json", "rename company.snapshot.bak", "sync_folder",
                           "write company.snapshot.tmp", "rename company.snapshot.tmp"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(folder_);
    damage_store(true);
    FaultyFileSystem faulty;
    SnapshotStore store{faulty, application_save_pipeline()};
    faulty.fail(step);
    Outcome failed = store.recover(backup());
    ASSERT_FALSE(failed.ok());
    // True for the two moves aside only, "json" and "bak"; the rename of "tmp" belongs to the
    // installation and may fail with another message.
    if (std::string(step).starts_with("rename company.snapshot.") && !std::string(step).ends_with("tmp")) {
      EXPECT_TRUE(failed.error().starts_with(kSetAside)) << failed.error();
    }
    std::multiset<std::string> everywhere;
    for (const auto& [name, bytes] : files()) everywhere.insert(bytes);
    // Exactly one, under whatever name: the bytes are neither lost nor duplicated by the half-done
    // recovery.
    EXPECT_EQ(everywhere.count(kDamaged), 1u);
    EXPECT_EQ(everywhere.count(kDamagedBak), 1u);

    // The same store and file system are used again, so the retry starts from the files as the
    // failure left them, perhaps with one already moved.
    Outcome retried = store.recover(backup());
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_EQ(set_aside(), (std::multiset<std::string>{kDamaged, kDamagedBak}));
  }
}

TEST_F(SnapshotRecoveryTest, StoppedAtAnyStepTheDamagedBytesSurviveAndTheStoreEndsUsable) {
  // The budget grows by one step per turn, which stops the recovery at each successive point; the
  // loop ends only when a budget is large enough to finish.
  for (std::size_t budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    std::filesystem::remove_all(folder_);
    damage_store(true);
    FaultyFileSystem faulty;
    faulty.stop_after(budget);
    SnapshotStore stopped{faulty, application_save_pipeline()};
    const bool finished = stopped.recover(backup()).ok() && !faulty.stopped();

    std::multiset<std::string> everywhere;
    for (const auto& [name, bytes] : files()) everywhere.insert(bytes);
    EXPECT_EQ(everywhere.count(kDamaged), 1u);
    EXPECT_EQ(everywhere.count(kDamagedBak), 1u);

    // After the restart either the backup is there or the way out still is.
    SnapshotStore restarted{posix_file_system(), application_save_pipeline()};
    Outcome loaded = restarted.load();
    // A null load means no company was found, as when both damaged files were moved aside but the
    // backup was not yet in place.
    if (!loaded.ok() || loaded.value().is_null()) ASSERT_TRUE(restarted.recover(backup()).ok());
    loaded = restarted.load();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value()["docs"], backup()["docs"]);
    // Left until last, so that the run that finished passes the same checks.
    if (finished) break;
  }
}

TEST_F(SnapshotRecoveryTest, TheCommandIsRoutedByItsName) {
  std::vector<Command> commands = application_commands();
  auto recover = std::find_if(commands.begin(), commands.end(), [](const Command& c) { return c.name == "recover_snapshot"; });
  ASSERT_NE(recover, commands.end());
  // The empty payload is refused for its missing key, and the message shows which command was
  // reached.
  EXPECT_EQ(run_body(*recover, Payload{}).error(), "command recover_snapshot missing required key snapshot");
}

}  // namespace
}  // namespace ondrix::testing
