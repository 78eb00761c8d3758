/*
 * Drives a SnapshotStore over a real folder on disk and compares its answers with the bytes it
 * leaves there. Most tests put a company file behind the store's back, call load, save, restore,
 * recover or clear, then read the file again. The revision links the calls: a save or restore must
 * carry the stored number, and success writes the next one. A FaultyFileSystem logs steps by name
 * or throws at one, which shows reads, removals and interrupted writes. The later fixture shares
 * one CostAccess with its store, so locking through the first changes what the second hands out
 * and accepts.
 */
#include "cost_access/cost_access.h"
#include "lib/app/command_table.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"

#include <algorithm>
#include <barrier>
#include <functional>
#include <vector>
#include <thread>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// Load, save and clear answer this once an earlier call has left the store's lock failed. Restore
// has its own wording for the same state, "Base occupée".
constexpr const char* kBusy = "La base locale est momentanément occupée";
// A save answers this when its revision is not the stored one. Restore words the same refusal
// differently, so the two texts can't be swapped in the tests.
constexpr const char* kRevisionChanged =
    "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.";

// Builds a company small enough to read in a failure message, yet holding the five members a
// restore insists on. The schema is a parameter for the migration test, which needs 7, 8 and 10 as
// well as 9.
json company(json revision, int schema = 9) {
  json snapshot = {{"schemaVersion", schema},
                   {"company", {{"name", "Atelier Ben Salah"}}},
                   {"docs", json::array()},
                   {"products", json::array()},
                   {"clients", json::array()},
                   {"stockMovements", json::array()}};
  // A null revision leaves the key out altogether, which is how a company that has never been
  // saved looks. Writing a JSON null instead would test another input.
  if (!revision.is_null()) snapshot["storageRevision"] = std::move(revision);
  return snapshot;
}

// GoogleTest builds a new fixture object for each test, so a test starts with a store that holds
// nothing from the one before.
class SnapshotStoreTest : public LocalFolderTest {
 protected:
  std::filesystem::path file() const { return in_folder(kSnapshotFile); }
  // Bypasses the store: no revision is checked or advanced and no backup is made, so this also
  // stands for another writer changing the file. The compact text lets tests compare whole files
  // byte by byte.
  void store_file(const json& snapshot) const { put(kSnapshotFile, compact_json(snapshot)); }
  // Reads the disk and not the store's held copy. The file must exist and be valid JSON, otherwise
  // this fails in the calling test.
  json stored() const { return json::parse(bytes_of(file()).value()); }

  SnapshotStore store{posix_file_system(), application_save_pipeline()};
};

// A missing file counts as revision 0, and so does an incoming company without a revision. The two
// therefore match, and the first save writes 1.
TEST_F(SnapshotStoreTest, WithoutAFileLoadIsNullAndTheFirstSaveWritesRevisionOne) {
  Outcome loaded = store.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded.value().is_null());

  Outcome saved = store.save(company(nullptr));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value()["storageRevision"], 1);
  const std::string saved_at = saved.value()["savedAt"];
  EXPECT_TRUE(saved_at.ends_with("+00:00")) << saved_at;
  // The cost record belongs to the answer only. It is added to the view handed to the page and
  // must not reach the file, as the check on the written JSON below shows.
  EXPECT_EQ(saved.value()["snapshot"]["costAccess"], json({{"allowed", true}, {"configured", false}}));
  EXPECT_EQ(saved.value()["snapshot"]["savedAt"], saved_at);

  json written = stored();
  EXPECT_EQ(written["storageRevision"], 1);
  EXPECT_EQ(written["savedAt"], saved_at);
  EXPECT_FALSE(written.contains("costAccess"));
  // There was no older snapshot to keep, so saving at schema 9 makes no migration copy here.
  EXPECT_FALSE(std::filesystem::exists(in_folder(kSettlementMigrationCopy)));

  Outcome reloaded = store.load();
  ASSERT_TRUE(reloaded.ok());
  // The snapshot in a save's answer has to equal what a later load gives, so a page can go on from
  // the answer without loading again.
  EXPECT_EQ(reloaded.value(), saved.value()["snapshot"]);
}

// A stored revision that is not a non-negative integer counts as 0: over 5.5, -1 or "7" a save
// carrying 0 or nothing is accepted and writes 1. The incoming side is not converted, so "5" and
// 5.0 are both refused against a stored 5.
TEST_F(SnapshotStoreTest, ASaveMustCarryTheStoredRevision) {
  struct Row {
    json stored_revision;
    json incoming_revision;
    std::optional<std::uint64_t> written;  // else refused
  };
  const Row rows[] = {
      {5, 4, std::nullopt}, {5, 6, std::nullopt}, {5, 5, 6},           {5, "5", std::nullopt},
      {5.5, 0, 1},          {-1, 0, 1},           {"7", nullptr, 1},   {5, 5.0, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("stored " + row.stored_revision.dump() + ", incoming " + row.incoming_revision.dump());
    store_file(company(row.stored_revision));
    const std::string before = bytes_of(file()).value();
    // The row before may have left a backup. Without this removal the last check could pass on a
    // stale file instead of on the one this row's save made.
    std::filesystem::remove(sibling(file(), "bak"));

    Outcome saved = store.save(company(row.incoming_revision));
    if (!row.written) {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error(), kRevisionChanged);
      // A refusal must leave the file as it was to the byte, not merely with equal content.
      EXPECT_EQ(bytes_of(file()), before);
      continue;
    }
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value()["storageRevision"], *row.written);
    EXPECT_EQ(stored()["storageRevision"], *row.written);
    // An accepted save keeps the bytes it replaced under the "bak" name, unparsed, even when their
    // revision was unusable.
    EXPECT_EQ(bytes_of(sibling(file(), "bak")), before);
  }
}

// Both saves carry the revision read before the threads start. In round 0 both send 0: one writes
// 1, and the other then finds 1 where it expected 0 and is refused. Two successes would mean that
// one company silently overwrote the other.
TEST_F(SnapshotStoreTest, OfTwoSavesWithOneRevisionExactlyOneWins) {
  SnapshotStore second_process{posix_file_system(), application_save_pipeline()};
  store_file(company(0));
  for (int round = 0; round < 20; ++round) {
    // Odd rounds race two stores over the same folder, as two running copies
    // of the program would.
    SnapshotStore& other = round % 2 ? second_process : store;
    const std::uint64_t revision = storage_revision(stored());
    // Holds each thread until both have arrived, so that the saves overlap instead of the first
    // ending before the second thread runs.
    std::barrier start(2);
    // Each thread assigns its own variable, and the test reads them only after both joins, so the
    // outcomes need no lock.
    Outcome first = Outcome::answer(nullptr), second = Outcome::answer(nullptr);
    std::thread a([&] { start.arrive_and_wait(); first = store.save(company(revision)); });
    std::thread b([&] { start.arrive_and_wait(); second = other.save(company(revision)); });
    // Both joins must come before the first ASSERT. A failed ASSERT returns from the test, and
    // destroying a std::thread that is still joinable terminates the process.
    a.join();
    b.join();
    ASSERT_NE(first.ok(), second.ok()) << first.error() << " / " << second.error();
    // Picks the loser, whichever thread it was. It must be refused for the revision and not for a
    // busy store, so the second save waits for the first.
    EXPECT_EQ((first.ok() ? second : first).error(), kRevisionChanged);
    EXPECT_EQ(storage_revision(stored()), revision + 1);
  }
}

TEST_F(SnapshotStoreTest, EveryWrittenSaveIsReportedOnceWithTheFilesSizeAndARefusedOneNever) {
  std::vector<SnapshotStore::WriteSteps> reported;
  // The callback keeps a reference to a local vector while the store is a fixture member that
  // outlives it, so no save may run after the test body ends.
  store.report_writes([&](const SnapshotStore::WriteSteps& steps) { reported.push_back(steps); });
  struct Row {
    const char* name;
    std::uint64_t revision;
    bool written;
  };
  // The rows depend on their order, since each one meets the file the last left. Revision 0 is
  // accepted and writes 1, 0 again is now stale, 1 writes 2, and 5 is ahead of the stored 2.
  const Row rows[] = {
      {"the first save", 0, true},
      {"a save of a stale revision", 0, false},
      {"the next save", 1, true},
      {"a save of a revision to come", 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = reported.size();
    EXPECT_EQ(store.save(company(row.revision)).ok(), row.written);
    // Compares with the count before the row, so a double report fails as surely as a missing one,
    // and a refusal must add nothing.
    ASSERT_EQ(reported.size(), before + (row.written ? 1 : 0));
    if (!row.written) continue;
    EXPECT_EQ(reported.back().bytes, bytes_of(file()).value().size());
    EXPECT_GT(reported.back().write.count(), 0);
  }
}

// An exception in the middle of a call leaves the lock failed for good: later calls on that store
// answer busy instead of working from a state that nobody finished.
TEST_F(SnapshotStoreTest, AHolderThatEndsAbnormallyLeavesTheStoreLockFailed) {
  store_file(company(2));
  const std::string before = bytes_of(file()).value();
  FaultyFileSystem fs;
  // The throw comes where the finished temporary file would take the real name, so the old company
  // must still be there untouched.
  fs.throw_at("rename company.snapshot.tmp");
  SnapshotStore faulty(fs, application_save_pipeline());

  Outcome saved = faulty.save(company(2));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Enregistrement interrompu. Rechargez les données avant de réessayer.");
  EXPECT_EQ(bytes_of(file()), before);

  // The same revision would be valid here, as the file never changed. These refusals therefore
  // come from the failed lock and from nothing else.
  EXPECT_EQ(faulty.load().error(), kBusy);
  EXPECT_EQ(faulty.save(company(2)).error(), kBusy);
  EXPECT_EQ(faulty.clear().error(), kBusy);
  EXPECT_EQ(faulty.restore(company(2)).error(), "Base occupée");

  // An exception while only reading has the same effect. The first load reports the interruption,
  // and the second finds the lock failed, although nothing was being written.
  FaultyFileSystem reading;
  reading.throw_at("read company.snapshot.json");
  SnapshotStore loader(reading, application_save_pipeline());
  EXPECT_EQ(loader.load().error(), "Lecture locale interrompue. Réessayez.");
  EXPECT_EQ(loader.load().error(), kBusy);
}

// The company a start loads is the one its first save judges against: the
// file is read once, and a file changed behind the store is read again.
TEST_F(SnapshotStoreTest, TheLoadedCompanyIsHeldSoTheFirstSaveReadsNoFileAgain) {
  store_file(company(4));
  FaultyFileSystem fs;
  SnapshotStore observed(fs, application_save_pipeline());
  // Counts whole-file reads by the step's name in the log. Adding the comparison adds 1 for a
  // match and 0 otherwise.
  auto reads = [&fs] {
    std::size_t count = 0;
    for (const std::string& step : fs.log()) count += step == "read company.snapshot.json";
    return count;
  };

  Outcome loaded = observed.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(reads(), 1u);
  json incoming = loaded.value();
  incoming.erase("costAccess");
  incoming["company"]["name"] = "Atelier Ben Salah et fils";
  Outcome saved = observed.save(incoming);
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The count is still 1 after the save, so revision 4 was checked against the company held from
  // the load, and 5 was written without opening the file for its content.
  EXPECT_EQ(reads(), 1u);
  EXPECT_EQ(stored()["company"]["name"], "Atelier Ben Salah et fils");
  EXPECT_EQ(stored()["storageRevision"], 5);

  // Replaces the file without the store knowing. The next load has to notice and read again, which
  // makes the count 2 and brings back revision 9 and the old name.
  store_file(company(9));
  Outcome reloaded = observed.load();
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
  EXPECT_EQ(reads(), 2u);
  EXPECT_EQ(reloaded.value()["storageRevision"], 9);
  EXPECT_EQ(reloaded.value()["company"]["name"], "Atelier Ben Salah");
}

// With costs shown a load answers the held text itself; it must be the very
// text the cost view of the file, parsed and written again, would be.
TEST_F(SnapshotStoreTest, ALoadAnswersTheTextOfTheCostViewOfTheFile) {
  // The file itself claims that costs are not allowed. A load must replace that stored record with
  // the lock's real state, so the value false has to vanish from the answer.
  json older = company(3);
  older["costAccess"] = {{"allowed", false}};
  older["clients"] = json::array({{{"name", "مؤسسة النور"}, {"code", "C-1"}}});
  const json access = {{"allowed", true}, {"configured", false}};
  struct Row {
    const char* name;
    std::string bytes;  // none: the company a save wrote
  };
  const Row rows[] = {
      {"a file as this version writes it", compact_json(older)},
      {"a file an earlier version wrote, spaced and in its own order",
       R"({ "storageRevision": 3, "schemaVersion": 9, "costAccess": {"allowed": false},
            "docs": [], "clients": [ {"name": "مؤسسة النور", "code": "C-1"} ], "products": [],
            "company": {"name": "Atelier Ben Salah"}, "stockMovements": [] })"},
      {"the company a save wrote", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store for each row makes the first load work from this row's file and not from a
    // company held since the row before.
    SnapshotStore fresh(posix_file_system(), application_save_pipeline());
    // This row needs the file the previous row left. The saved company carries revision 3, which
    // is accepted only because that file also has 3, so the rows can't be reordered freely.
    if (row.bytes.empty()) {
      json saved = older;
      saved.erase("costAccess");
      ASSERT_TRUE(fresh.save(saved).ok());
    } else {
      put(kSnapshotFile, row.bytes);
    }
    // Taken from the disk after the row's setup, so in the save row it includes the new stamps.
    // Parsing also evens out the spacing and key order of the hand-written row.
    json expected = stored();
    expected["costAccess"] = access;
    // The second round loads with a company already held, and must give the same text as the
    // first.
    for (int again = 0; again < 2; ++again) {
      Outcome loaded = fresh.load();
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      ASSERT_TRUE(loaded.text());
      EXPECT_EQ(*loaded.text(), compact_json(expected));
    }
    EXPECT_EQ(fresh.held_member("clients"), expected["clients"]);
  }
}

// A file can be valid JSON and still be no company. An array is refused on load with an error, not
// answered as null, which would look like an empty folder and invite a first save over it.
TEST_F(SnapshotStoreTest, OnlyAnObjectIsLoadedOrSaved) {
  put(kSnapshotFile, "[1,2]");
  Outcome loaded = store.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Base locale invalide");

  std::filesystem::remove(file());
  // The economics guard's collection check comes first.
  EXPECT_EQ(store.save(json::array()).error(), "Collection locale invalide");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A copy is kept when the stored schema is below 9 and the incoming one is 9 or more. Going from 8
// to 9 makes it, and 9 to 9 has nothing older to keep.
TEST_F(SnapshotStoreTest, TheFirstSaveAtTheSettlementSchemaKeepsOneCopyOfTheOlderSnapshot) {
  store_file(company(1, 8));
  const std::string schema8 = bytes_of(file()).value();
  ASSERT_TRUE(store.save(company(1, 9)).ok());
  EXPECT_EQ(bytes_of(in_folder(kSettlementMigrationCopy)), schema8);

  ASSERT_TRUE(store.save(company(2, 9)).ok());
  // Puts an older schema back, so the save from 7 to 10 meets the condition again. The copy
  // already exists and must keep the schema 8 bytes, because only the first one counts.
  store_file(company(3, 7));
  ASSERT_TRUE(store.save(company(3, 10)).ok());
  EXPECT_EQ(bytes_of(in_folder(kSettlementMigrationCopy)), schema8);
}

// The main file goes last, so a clear that stops halfway still leaves the newest company in place.
// Corrupt and before-restore files are outside what a clear removes.
TEST_F(SnapshotStoreTest, ClearRemovesTheNewestCopyLastAndNothingElse) {
  store_file(company(1));
  put("company.snapshot.bak", "{}");
  put("company.snapshot.tmp", "{}");
  put("company.snapshot.corrupt-0", "{");
  put("before-restore-1.json", "{}");

  FaultyFileSystem fs;
  SnapshotStore observed(fs, application_save_pipeline());
  Outcome cleared = observed.clear();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_TRUE(cleared.value().is_null());

  std::vector<std::string> removals;
  for (const std::string& step : fs.log()) {
    if (step.starts_with("remove ")) removals.push_back(step);
  }
  EXPECT_EQ(removals, (std::vector<std::string>{"remove company.snapshot.tmp", "remove company.snapshot.bak",
                                                "remove company.snapshot.json"}));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(std::filesystem::exists(in_folder("company.snapshot.corrupt-0")));
  EXPECT_TRUE(std::filesystem::exists(in_folder("before-restore-1.json")));

  // Clearing a folder with no company succeeds as well. After it the revision starts over, so a
  // save carrying 0 is accepted.
  EXPECT_TRUE(store.clear().ok());
  EXPECT_TRUE(store.save(company(0)).ok());
}

TEST_F(SnapshotStoreTest, RestoreChecksTheBackupShapeAndKeepsTheReplacedSnapshot) {
  // Each member is tried twice, first with the wrong type and then absent, because a check for
  // presence alone would let the text "x" through.
  for (const char* breaks : {"company", "docs", "products", "clients", "stockMovements"}) {
    SCOPED_TRACE(breaks);
    json broken = company(0);
    broken[breaks] = "x";
    EXPECT_EQ(store.restore(broken).error(), "Sauvegarde invalide");
    broken.erase(breaks);
    EXPECT_EQ(store.restore(broken).error(), "Sauvegarde invalide");
  }
  // The cost-access check before the shape check makes the local folder.
  EXPECT_FALSE(std::filesystem::exists(file()));

  // The backup brings a cost record that denies access. The answer must show the store's own lock
  // instead, and the file must hold no such record.
  json backup = company(0);
  backup["costAccess"] = {{"allowed", false}};
  Outcome first = store.restore(backup);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value()["storageRevision"], 1);
  EXPECT_EQ(first.value()["costAccess"]["allowed"], true);
  EXPECT_FALSE(stored().contains("costAccess"));
  const std::string replaced = bytes_of(file()).value();

  // After the first restore the file is at revision 1, so a backup carrying 0 is stale. A restore
  // is bound to the stored revision just as a save is.
  EXPECT_EQ(store.restore(company(0)).error(), "La base a changé ; rechargez avant de restaurer");
  Outcome second = store.restore(company(1));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(stored()["storageRevision"], 2);

  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (entry.path().filename().string().starts_with("before-restore-")) copies.push_back(entry.path());
  }
  // Three restores leave one copy: the first had no file to replace, the second was refused, and
  // only the third replaced a company.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename().string().size(), std::string("before-restore-.json").size() + 36);
  EXPECT_EQ(bytes_of(copies[0]), replaced);
}

// The company a restore replaces is the held copy while the file is the one
// last read or written here: nothing is read again, and the copy kept of it
// is the replaced file's compact text, as when it is read.
TEST_F(SnapshotStoreTest, ARestoreOverTheHeldCompanyReadsNoFileAndKeepsItsBytes) {
  struct Row {
    const char* name;
    std::function<void(SnapshotStore&)> before;
    // Reads made by the restore alone. Those made while the row prepares the store are subtracted
    // below.
    std::size_t reads;
  };
  // The inner lambda copies the revision because it is called after this function has returned. A
  // failed ASSERT in it leaves only the lambda, not the test.
  const auto restore = [](json revision) {
    return [revision](SnapshotStore& store) { ASSERT_TRUE(store.restore(company(revision)).ok()); };
  };
  const Row rows[] = {
      {"held from a load", [](SnapshotStore& store) { ASSERT_TRUE(store.load().ok()); }, 0},
      {"held from a save", [](SnapshotStore& store) { ASSERT_TRUE(store.save(company(4)).ok()); }, 0},
      {"held from a restore", restore(4), 0},
      {"written behind the store, spaced out", [this](SnapshotStore& store) {
         ASSERT_TRUE(store.load().ok());
         put(kSnapshotFile, company(4).dump(2));
       }, 1},
      {"never read here", [](SnapshotStore&) {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties the folder so that a copy found at the end was made in this row.
    std::filesystem::remove_all(folder_);
    store_file(company(4));
    FaultyFileSystem fs;
    SnapshotStore observed(fs, application_save_pipeline());
    row.before(observed);
    // Goes around the logging file system, so looking at the file here does not add to the count
    // of reads.
    const json replaced = stored();
    const auto reads = [&fs] {
      std::size_t count = 0;
      for (const std::string& step : fs.log()) count += step == "read company.snapshot.json";
      return count;
    };
    const std::size_t before = reads();

    // The revision is 4 or 5, depending on whether the row itself saved or restored first. Taking
    // it from the file keeps the restore from being refused as stale.
    json backup = company(storage_revision(replaced));
    backup["company"]["name"] = "Boulangerie du Nord";
    Outcome restored = observed.restore(backup);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(reads() - before, row.reads);
    EXPECT_EQ(stored()["storageRevision"], storage_revision(replaced) + 1);
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("before-restore-")) copies.push_back(bytes_of(entry.path()).value());
    }
    // Restores before the row's own keep their copies too: the newest is the last replaced.
    ASSERT_FALSE(copies.empty());
    // The row that restores twice has two copies, and a directory listing has no set order, so the
    // test looks for the right text among them. For the spaced-out file that text is the compact
    // form, not the bytes on disk.
    EXPECT_NE(std::find(copies.begin(), copies.end(), compact_json(replaced)), copies.end());
  }
}

// The missing argument is found by the command table's own checks. The folder does not even exist
// afterwards, so neither command got as far as the store.
TEST_F(SnapshotStoreTest, SaveWithoutItsSnapshotIsRefusedBeforeAnythingIsWritten) {
  std::vector<Command> commands = application_commands();
  const std::pair<std::string, std::string> saves[] = {{"save_snapshot", "snapshot"}, {"save_snapshot_changes", "changes"}};
  for (const auto& [name, key] : saves) {
    auto save = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    ASSERT_NE(save, commands.end()) << name;
    Outcome refused = run_body(*save, Payload{});
    EXPECT_EQ(refused.error(), "command " + name + " missing required key " + key);
  }
  EXPECT_FALSE(std::filesystem::exists(folder_));
}

// Each command's short texts are bounded by what it does with them: a longer
// one is refused before the command copies it or runs.
TEST_F(SnapshotStoreTest, ACommandsShortTextsAreRefusedPastWhatItUsesThemFor) {
  std::vector<Command> commands = application_commands();
  // Returns a reference into the local vector, which must not change while it is used. The name
  // has to be in the table, since the search result is dereferenced directly.
  auto named = [&](const std::string& name) -> const Command& {
    return *std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
  };
  struct Row {
    const char* command;
    json args;
    std::string refusal;
  };
  // One byte over the limit of 512. The 65-character texts are likewise one over 64, and 100 << 10
  // gives the 102400 bytes named in the refusal.
  const std::string code(513, '7');
  const Row rows[] = {
      {"cost_access", {{"operation", "configure"}, {"pin", code}},
       "invalid args `pin` for command `cost_access`: text of 513 bytes, expected at most 512"},
      {"cost_access", {{"operation", std::string(65, 'u')}, {"pin", ""}},
       "invalid args `operation` for command `cost_access`: text of 65 bytes, expected at most 64"},
      {"download_update", {{"version", std::string(65, '9')}},
       "invalid args `version` for command `download_update`: text of 65 bytes, expected at most 64"},
      {"install_update", {{"version", std::string(100 << 10, '9')}, {"consent", true}},
       "invalid args `version` for command `install_update`: text of 102400 bytes, expected at most 64"},
      {"support_request", {{"operation", std::string(65, 's')}, {"data", json::object()}},
       "invalid args `operation` for command `support_request`: text of 65 bytes, expected at most 64"},
      {"connect_action", {{"operation", std::string(65, 'c')}, {"data", json::object()}},
       "invalid args `operation` for command `connect_action`: text of 65 bytes, expected at most 64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(run_body(named(row.command), Payload{false, row.args}).error(), row.refusal);
  }
  // A code of 128 characters of four bytes each is within the bound, and is judged by the cost lock itself.
  std::string longest;
  // The bound counts bytes and not characters: 128 characters of 4 UTF-8 bytes make 512, exactly
  // the largest length let through. The unlock must then fail for a reason of its own.
  for (int i = 0; i < 128; ++i) longest += "\U0001F600";
  const Outcome unlocked = run_body(named("cost_access"), Payload{false, {{"operation", "unlock"}, {"pin", longest}}});
  ASSERT_FALSE(unlocked.ok());
  EXPECT_FALSE(unlocked.error().starts_with("invalid args")) << unlocked.error();
}

// A body reads its arguments out of the call's own payload: a whole company
// moves into the store, never copied on its way.
TEST_F(SnapshotStoreTest, TheCompanyAPageSendsMovesIntoTheCommandUncopied) {
  const std::string name(4096, 'n');
  Payload payload{false, {{"snapshot", {{"company", {{"legalName", name}}}}}}};
  // The address must be noted before the payload is moved into the call. Copying a json allocates
  // a new string, so an unchanged address shows that the value was moved all the way.
  const char* sent = payload.args["snapshot"]["company"]["legalName"].get_ref<const std::string&>().data();
  const char* received = nullptr;
  // Bears the real command's name but has its own body, which records where the text arrived and
  // stores nothing.
  const Command probe{"save_snapshot", Pool::Blocking, [&](Arguments& args) {
                        json snapshot = args.take_stored_value("snapshot");
                        received = snapshot["company"]["legalName"].get_ref<const std::string&>().data();
                        return Outcome::answer(nullptr);
                      }};
  ASSERT_TRUE(run_body(probe, std::move(payload)).ok());
  // Compares the two addresses. EXPECT_EQ on char pointers does not look at the characters, so an
  // equal copy elsewhere in memory would fail.
  EXPECT_EQ(received, sent);
}

// An earlier version accepted two new movements under one id, and from then
// on refused every save of that company, even an unchanged one.
// The store runs the guards it is handed, in their order, each on what the
// one before left; the first refusal ends the save before anything is written.
TEST_F(SnapshotStoreTest, TheHandedGuardsRunInOrderAndTheFirstRefusalStopsTheSave) {
  std::vector<std::string> ran;
  // Makes a guard that records its name, marks the incoming company and gives a fixed verdict. An
  // empty Problem passes and a text refuses. The name and verdict are copied into the guard, which
  // outlives this call, while the list of names is shared by reference.
  auto step = [&ran](std::string name, Problem verdict) -> SaveGuard {
    return [&ran, name, verdict](const StoredSnapshot&, json& incoming, const SaveContext&) {
      ran.push_back(name);
      // The first guard finds no such member: indexing creates a null, and push_back turns that
      // into an array. Later guards append to it, so the written list proves that each got the
      // company the one before had changed.
      incoming["seen"].push_back(name);
      return verdict;
    };
  };
  struct Case {
    const char* what;
    std::vector<Problem> verdicts;
    std::vector<std::string> ran;
    Problem answer;
  };
  // The verdicts stand in the order of guards a, b and c. In the second case c would refuse too,
  // yet the answer is b's text and c never appears among those that ran.
  const std::vector<Case> cases = {
      {"every guard passes: all ran, the last one's rewrite is written", {{}, {}, {}}, {"a", "b", "c"}, {}},
      {"the second refuses: the third never runs", {{}, "refus b", "refus c"}, {"a", "b"}, "refus b"},
      {"the first refuses", {"refus a", {}, {}}, {"a"}, "refus a"},
  };
  for (const Case& c : cases) {
    ran.clear();
    // Puts revision 4 back for each case, since the case that succeeds moves the file on to 5.
    store_file(company(4));
    const std::string before = bytes_of(file()).value();
    SnapshotStore piped{posix_file_system(),
                        {.guards = {step("a", c.verdicts[0]), step("b", c.verdicts[1]), step("c", c.verdicts[2])},
                         .cost_lock = application_save_pipeline().cost_lock}};
    Outcome saved = piped.save(company(4));
    EXPECT_EQ(ran, c.ran) << c.what;
    if (c.answer) {
      EXPECT_EQ(saved.error(), *c.answer) << c.what;
      EXPECT_EQ(bytes_of(file()).value(), before) << c.what;
    } else {
      ASSERT_TRUE(saved.ok()) << c.what << ": " << saved.error();
      EXPECT_EQ(stored()["seen"], json({"a", "b", "c"})) << c.what;
    }
  }
}

TEST_F(SnapshotStoreTest, AFileHoldingTwoMovementsOfOneIdSavesAgainAndNoSaveAddsAThird) {
  const auto entry = [](int quantity) {
    // Makes movements that differ only in quantity, so their shared id "e1" can't tell them apart.
    return json{{"id", "e1"}, {"uuid", "e1"}, {"kind", "entry"}, {"reason", "Achat"},
                {"lines", json::array({{{"productId", "p1"}, {"quantity", quantity}}})}};
  };
  json doubled = company(4);
  doubled["stockMovements"] = json::array({entry(10), entry(3)});
  store_file(doubled);

  // The duplicates are already in the file and the incoming company adds none, so the save goes
  // through. A check that looked at the incoming list alone would lock this company out for good.
  Outcome saved = store.save(doubled);
  ASSERT_TRUE(saved.ok()) << saved.error();
  json again = saved.value()["snapshot"];
  const std::string before = bytes_of(file()).value();
  // A third movement under the same id is new and is refused. That save writes nothing, so the
  // same copy keeps a valid revision for the next attempt.
  again["stockMovements"].push_back(entry(1));
  EXPECT_EQ(store.save(again).error(), "Identifiant de mouvement en double : « e1 »");
  EXPECT_EQ(bytes_of(file()).value(), before);
  // Takes the third movement away again, then changes the second from 3 to 4. Being a duplicate
  // does not make a stored movement editable.
  again["stockMovements"].erase(2);
  again["stockMovements"][1]["lines"][0]["quantity"] = 4;
  EXPECT_EQ(store.save(again).error(), "Un mouvement historique est immuable ; ajoutez une correction motivée");
  EXPECT_EQ(bytes_of(file()).value(), before);
}

}  // namespace
}  // namespace ondrix::testing

namespace ondrix::testing {
namespace {

using nlohmann::json;

// The store with its own cost lock, driven as the page drives it.
class CostLockedStoreTest : public LocalFolderTest {
 protected:
  std::filesystem::path file() const { return in_folder(kSnapshotFile); }
  json stored() const { return json::parse(bytes_of(file()).value()); }

  // Puts costs in each place the tests look at: the supplier invoices, the product's price and
  // economics, and the cost on a movement line. It has no revision, so it can be saved or restored
  // into an empty folder.
  static json priced_company() {
    return {{"schemaVersion", 9},
            {"company", {{"name", "Atelier Ben Salah"}, {"currency", "TND"}}},
            {"docs", json::array()},
            {"clients", json::array()},
            {"supplierInvoices", json::array({{{"id", "achat-1"}, {"total", 120}}})},
            {"products", json::array({{{"uuid", "p1"}, {"name", "Vis"}, {"purchasePrice", 4},
                                       {"economics", {{"purchasePrice", 4}, {"manualCost", nullptr}, {"basis", "net"},
                                                      {"status", "actual"}, {"currency", "TND"}}}}})},
            {"stockMovements", json::array({{{"id", "e1"}, {"kind", "entry"}, {"stockOrder", 1},
                                             {"lines", json::array({{{"productId", "p1"}, {"quantity", 10},
                                                                     {"cost", {{"amount", 4}, {"status", "actual"},
                                                                               {"source", "entry"}, {"currency", "TND"}}}}})}}})}};
  }

  // Both steps are needed, because configuring a code leaves costs visible until the lock is
  // closed. A failed ASSERT here ends only this helper, and the test would go on.
  void hide_costs() {
    ASSERT_TRUE(access.command("configure", "secret-42").ok());
    ASSERT_TRUE(access.command("lock", "").ok());
  }

  // Must stay above the store, whose constructor takes it: members are built in the order they are
  // declared and destroyed in reverse.
  CostAccess access{posix_file_system()};
  SnapshotStore store{posix_file_system(), access, application_save_pipeline()};
};

TEST_F(CostLockedStoreTest, WhileCostsAreHiddenThePageNeverSeesNorChangesThem) {
  ASSERT_TRUE(store.save(priced_company()).ok());
  // Taken while the file holds all costs, as the measure for what a save from a page without costs
  // has to leave behind.
  const json with_costs = stored();
  hide_costs();

  Outcome loaded = store.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  json page = loaded.value();
  EXPECT_EQ(page["costAccess"], json({{"allowed", false}, {"configured", true}}));
  // Supplier invoices disappear as a whole, while products and movement lines stay and lose only
  // their cost members.
  EXPECT_FALSE(page.contains("supplierInvoices"));
  EXPECT_EQ(page["products"][0], json({{"uuid", "p1"}, {"name", "Vis"}}));
  EXPECT_EQ(page["stockMovements"][0]["lines"][0], json({{"productId", "p1"}, {"quantity", 10}}));

  page["products"][0]["name"] = "Vis inox";
  page["products"][0]["purchasePrice"] = 1;  // ignored: the stored price comes back
  // The store merges here: the new name comes from the page, and the costs the page lacks or has
  // altered come from the stored company. Without the merge this save would wipe them.
  Outcome saved = store.save(page);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_FALSE(saved.value()["snapshot"]["products"][0].contains("purchasePrice"));
  EXPECT_EQ(saved.value()["snapshot"]["costAccess"]["allowed"], false);
  json expected = with_costs;
  expected["products"][0]["name"] = "Vis inox";
  json written = stored();
  // Each save writes new stamps, so both are dropped from the two sides before the rest is
  // compared.
  for (const char* key : {"savedAt", "storageRevision"}) written.erase(key), expected.erase(key);
  EXPECT_EQ(written, expected);

  // Clear and restore would replace costs that the page can't see, so both are refused outright
  // while the lock is closed, whereas an ordinary save is merged.
  const char* guarded = "Accès aux coûts protégé. Déverrouillez avec un utilisateur habilité.";
  EXPECT_EQ(store.clear().error(), guarded);
  EXPECT_EQ(store.restore(priced_company()).error(), guarded);
  EXPECT_TRUE(std::filesystem::exists(file()));
}

// A page copy handed out without costs stays without costs for its saves,
// even once the lock is opened, until the page loads again.
TEST_F(CostLockedStoreTest, ACopyHandedOutWithoutCostsCannotWipeThem) {
  ASSERT_TRUE(store.save(priced_company()).ok());
  hide_costs();
  // Loading before the unlock is the point of the test: the copy lacks costs although the lock is
  // open by the time it is saved. Judging by the lock alone would take the absent prices for
  // deletions.
  json page = store.load().value();
  ASSERT_TRUE(access.command("unlock", "secret-42").ok());

  Outcome saved = store.save(page);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(stored()["products"][0]["purchasePrice"], 4);
  EXPECT_EQ(stored()["supplierInvoices"].size(), 1u);
  // The answer is the unlocked view: the page now holds the costs again.
  EXPECT_EQ(saved.value()["snapshot"]["products"][0]["purchasePrice"], 4);

  // This copy came from an answer with costs in it, so its change from 4 to 5 counts as a real
  // edit and is written.
  json next = saved.value()["snapshot"];
  next["products"][0]["purchasePrice"] = 5;
  next["products"][0]["economics"]["purchasePrice"] = 5;
  ASSERT_TRUE(store.save(next).ok());
  EXPECT_EQ(stored()["products"][0]["purchasePrice"], 5);
}

TEST_F(CostLockedStoreTest, ARefusedSaveLeavesTheFileAndTheRevision) {
  ASSERT_TRUE(store.save(priced_company()).ok());
  const std::string before = bytes_of(file()).value();
  json page = store.load().value();
  page["stockMovements"][0]["lines"][0]["quantity"] = 11;
  EXPECT_EQ(store.save(page).error(), "Un mouvement historique est immuable ; ajoutez une correction motivée");
  EXPECT_EQ(bytes_of(file()), before);
  // Undoes the change from 10 to 11 and saves the same copy. It is accepted because the refused
  // save used up no revision.
  page["stockMovements"][0]["lines"][0]["quantity"] = 10;
  EXPECT_TRUE(store.save(page).ok());
}

// The stored copy kept between saves is read again whenever another writer
// replaced the file.
TEST_F(CostLockedStoreTest, AFileReplacedBehindTheStoreIsReadAgain) {
  ASSERT_TRUE(store.save(priced_company()).ok());
  json other = stored();
  other["stockMovements"][0]["lines"][0]["quantity"] = 12;
  // As a second running copy of the program writes it: a new file under the name.
  ASSERT_EQ(write_local_json(posix_file_system(), file(), other), std::nullopt);

  json page = store.load().value();
  ASSERT_EQ(page["stockMovements"][0]["lines"][0]["quantity"], 12);
  page["docs"].push_back({{"id", "FAC-9"}, {"status", "draft"}});
  ASSERT_TRUE(store.save(page).ok());
  // Against the file as it was replaced, the copy of the first save would refuse this.
  EXPECT_EQ(stored()["stockMovements"][0]["lines"][0]["quantity"], 12);
}

// The cost lock closed by another command between a restore's guard and its
// answer, as a second window's "lock" may.
class LockedAfterGuard : public CostAccess {
 public:
  using CostAccess::CostAccess;
  Problem guard() override {
    // The base check runs first and the lock closes only after it passes. The restore is therefore
    // already admitted when costs become hidden, and only its answer can still take that into
    // account.
    Problem passed = CostAccess::guard();
    if (!passed && lock_after_guard) EXPECT_TRUE(command("lock", "").ok());
    return passed;
  }
  bool lock_after_guard = false;
};

// The page installed the very company it sent: a restore answers the stamps
// it wrote and the cost record, and the company itself only when the page may
// not see what it sent.
TEST_F(CostLockedStoreTest, ARestoreAnswersItsStampsAndTheCompanyOnlyWhenCostsWereHiddenMeanwhile) {
  struct Row {
    const char* name;
    bool recovering;
    bool hidden_meanwhile;
  };
  const Row rows[] = {
      {"restore", false, false}, {"restore, costs hidden meanwhile", false, true},
      {"recovery", true, false}, {"recovery, costs hidden meanwhile", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With an empty folder each row starts from no stored company, which is why revision 1 is
    // expected throughout.
    std::filesystem::remove_all(folder_);
    LockedAfterGuard costs{posix_file_system()};
    SnapshotStore restoring{posix_file_system(), costs, application_save_pipeline()};
    ASSERT_TRUE(costs.command("configure", "secret-42").ok());
    // An unfinished object that can't be parsed gives the recovery rows a damaged file to replace.
    if (row.recovering) put(kSnapshotFile, "{");
    costs.lock_after_guard = row.hidden_meanwhile;

    Outcome answered = row.recovering ? restoring.recover(priced_company()) : restoring.restore(priced_company());
    ASSERT_TRUE(answered.ok()) << answered.error();
    const json written = stored();
    // The whole answer is compared, so a company sent back when costs stayed visible would fail as
    // an unexpected member.
    json expected = {{"savedAt", written["savedAt"]}, {"storageRevision", 1},
                     {"costAccess", {{"allowed", !row.hidden_meanwhile}, {"configured", true}}}};
    if (row.hidden_meanwhile) {
      // As a load would hand it out now: without the costs.
      costs.lock_after_guard = false;
      // The lock is still closed here, so this load gives the view without costs, and the answer
      // must carry exactly that.
      expected["snapshot"] = restoring.load().value();
      EXPECT_FALSE(expected["snapshot"].contains("supplierInvoices"));
    }
    EXPECT_EQ(answered.value(), expected);
    json sent = priced_company();
    // Apart from the two stamps the file must equal the sent company, costs included. Hiding them
    // changes the answer and not what is stored.
    for (const char* stamp : {"savedAt", "storageRevision"}) sent[stamp] = written[stamp];
    EXPECT_EQ(written, sent);
  }
}

TEST_F(CostLockedStoreTest, ABackupThatNoLaterSaveWouldAcceptIsRefused) {
  struct Row {
    const char* name;
    std::function<void(json&)> change;
  };
  // Each change breaks one rule in a company that has the right shape, so the shape check alone
  // would let them all pass. Restoring such a backup would leave a company that could no longer be
  // saved.
  const Row rows[] = {
      {"a payment of 0", [](json& s) { s["payments"] = json::array({{{"id", "pay-1"}, {"amount", 0}}}); }},
      {"two payments of one id",
       [](json& s) { s["payments"] = json::array({{{"id", "pay-1"}, {"amount", 1}}, {{"id", "pay-1"}, {"amount", 2}}}); }},
      {"a negative movement cost", [](json& s) { s["stockMovements"][0]["lines"][0]["cost"]["amount"] = -4; }},
      {"a purchase price as text", [](json& s) { s["products"][0]["economics"]["purchasePrice"] = "4"; }},
      {"an issued invoice whose snapshot disagrees with its totals",
       [](json& s) {
         // The invoice total is 10 both directly and in its totals, but 11 in its fiscal snapshot.
         // That disagreement is what this row tests.
         s["docs"].push_back({{"id", "FAC-1"}, {"status", "validated"}, {"currency", "TND"}, {"total", 10}, {"totals", {{"total", 10}}},
                              {"fiscalSnapshot", {{"version", 2}, {"currency", {{"currency", "TND"}, {"decimals", 3}}}, {"totals", {{"total", 11}}}}}});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json backup = priced_company();
    row.change(backup);
    EXPECT_EQ(store.restore(backup).error(), "Sauvegarde invalide");
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  // The unchanged company is accepted, which shows that the refusals above came from the rows'
  // changes.
  EXPECT_TRUE(store.restore(priced_company()).ok());
}

}  // namespace
}  // namespace ondrix::testing

namespace ondrix::testing {
namespace {

// Two lines of one product at two costs, in one stored movement: the page,
// which never saw either cost, saves the company again unchanged.
TEST_F(CostLockedStoreTest, AMovementWithTwoLinesOfOneProductSavesAgainWhileCostsAreHidden) {
  json company = priced_company();
  json& lines = company["stockMovements"][0]["lines"];
  // The movement ends up with 10 pieces at a cost of 4 and 5 pieces at 6, both for product p1. The
  // product id alone therefore can't say which cost belongs to which line.
  lines.push_back(lines[0]);
  lines[1]["quantity"] = 5;
  lines[1]["cost"]["amount"] = 6;
  ASSERT_TRUE(store.save(company).ok());
  const json with_costs = stored()["stockMovements"];
  hide_costs();

  // The loaded view has both lines without costs. The save must give each line its own cost back,
  // since a swapped or repeated one would alter a stored movement.
  Outcome saved = store.save(store.load().value());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(stored()["stockMovements"], with_costs);
}

}  // namespace
}  // namespace ondrix::testing
