#include "cost_access/cost_access.h"
#include "lib/app/save_pipeline.h"
#include "lib/files/durable_file.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "lib/store/snapshot_store.h"
#include "support/crash_run.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

json company(int step, json revision, int schema = 9) {
  return {{"schemaVersion", schema},
          {"company", {{"name", "Atelier Ben Salah"}, {"step", step}}},
          {"docs", json::array()},
          {"products", json::array()},
          {"clients", json::array()},
          {"stockMovements", json::array()},
          {"storageRevision", std::move(revision)}};
}

int step_of(const json& snapshot) { return snapshot["company"].value("step", -1); }

// What the page sends after its first save: only what changed, here the
// company, on the stored version that the last answer stamped.
json company_changes(int step, const json& answer) {
  return {{"base", {{"storageRevision", answer["storageRevision"]}, {"savedAt", answer["savedAt"]}}},
          {"set", {{"company", {{"name", "Atelier Ben Salah"}, {"step", step}}}}},
          {"remove", json::array()},
          {"collections", json::object()}};
}

// The cost lock of a company without a team account.
struct Costs : CostAccess {
  explicit Costs(FileSystem& fs)
      : CostAccess(fs, std::chrono::steady_clock::now,
                   [](FileSystem&) { return Fallible<std::optional<json>>::of(std::nullopt); }) {}
};

// What the run's answers promised, in order: a company at its step, or an
// empty store after a clear made at that step.
struct Promise {
  int step;
  bool empty;
};

std::optional<json> parsed_object(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  json value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// At the next start: the company of the last answer or of the call under way,
// nothing only where one of them cleared the store or before any answer, and
// never nothing while a readable copy lies on the disk; a damaged file is
// kept under another name, and the loaded company saves again.
void check_start(CrashFileSystem& fs, const CrashPoint& point, const std::vector<Promise>& promises) {
  const std::filesystem::path file = local_data_folder() / kSnapshotFile;
  const CrashState before = fs.present();
  auto bytes_at = [&](const std::filesystem::path& path) {
    auto found = before.find(path.string());
    return found == before.end() ? std::nullopt : found->second;
  };
  const bool good_copy = parsed_object(bytes_at(file)) || parsed_object(bytes_at(sibling(file, "bak")));

  Costs costs(fs);
  SnapshotStore store(fs, costs, application_save_pipeline());
  Outcome loaded = store.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  if (good_copy) {
    ASSERT_TRUE(loaded.value().is_object()) << "a readable copy lay on the disk";
  }
  // The last answered call or the one under way, nothing before either.
  bool expected = point.acknowledged == 0 && loaded.value().is_null();
  for (std::size_t i = point.acknowledged == 0 ? 0 : point.acknowledged - 1;
       i < std::min(promises.size(), point.acknowledged + 1); ++i) {
    expected = expected || (promises[i].empty ? loaded.value().is_null()
                                              : loaded.value().is_object() && step_of(loaded.value()) == promises[i].step);
  }
  EXPECT_TRUE(expected) << "the store holds " << (loaded.value().is_object() ? "the company of step " +
      std::to_string(step_of(loaded.value())) : "nothing") << " after " << point.acknowledged << " answers";

  const CrashState after = fs.present();
  for (const auto& [path, bytes] : before) {
    if (!bytes || parsed_object(bytes) || std::filesystem::path(path).parent_path() != file.parent_path()) continue;
    // An unfinished "tmp" is no copy of the company: the next write replaces it.
    if (path != file.string() && path != sibling(file, "bak").string()) continue;
    bool kept = false;
    for (const auto& [other, other_bytes] : after) kept = kept || other_bytes == bytes;
    EXPECT_TRUE(kept) << "the damaged " << path << " was deleted";
  }

  if (loaded.value().is_object()) {
    json again = loaded.value();
    again.erase("costAccess");
    Outcome saved = store.save(again);
    EXPECT_TRUE(saved.ok()) << saved.error();
  }
}

// The copy kept before the first save at the settlement schema: once that
// save answered it is there, whole, holding the company as it was before.
void check_migration_copy(CrashFileSystem& fs, bool required, int step_before) {
  const CrashState state = fs.present();
  auto found = state.find((local_data_folder() / kSettlementMigrationCopy).string());
  if (found == state.end() || !found->second) {
    EXPECT_FALSE(required) << "the copy before the settlement migration was lost";
    return;
  }
  std::optional<json> copy = parsed_object(found->second);
  ASSERT_TRUE(copy) << "the copy before the settlement migration is damaged";
  EXPECT_EQ((*copy)["schemaVersion"], 8);
  EXPECT_EQ(step_of(*copy), step_before);
}

// Whole saves, saves of changes, the save that migrates to the settlement
// schema, a restore and a clear, each answer to be kept through a power cut
// at any moment, and through a start after a kill followed by a cut. Where
// the file system has no hard links the previous version is moved to "bak"
// and the name is empty until the new version takes it.
TEST(SnapshotCrashTest, SavesRestoresAndClearsSurviveEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("snapshot saves, changes, migration, restore and clear", links, 48, 1500);
    Costs costs(run.fs());
    SnapshotStore store(run.fs(), costs, application_save_pipeline());
    std::vector<Promise> promises;
    json last;
    run.start();
    auto promise = [&](const Outcome& outcome, int step, bool empty) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      promises.push_back({step, empty});
      last = outcome.value();
      run.acknowledge();
    };
    ASSERT_TRUE(store.load().ok());
    promise(store.save(company(1, 0, 8)), 1, false);
    promise(store.save_changes(company_changes(2, last)), 2, false);
    promise(store.save(company(3, 2)), 3, false);
    const std::size_t migrated = promises.size();
    promise(store.save_changes(company_changes(4, last)), 4, false);
    promise(store.restore(company(5, 4)), 5, false);
    promise(store.save(company(6, 5)), 6, false);
    promise(store.clear(), 7, true);
    promise(store.save(company(8, 0)), 8, false);
    promise(store.save_changes(company_changes(9, last)), 9, false);
    run.check([&](CrashFileSystem& restarted, const CrashPoint& point) {
      check_migration_copy(restarted, point.acknowledged >= migrated, 2);
      check_start(restarted, point, promises);
    });
    run.check_restart_after_kill(
        [](CrashFileSystem& fs) -> CrashRun::Shown {
          Costs costs(fs);
          Outcome loaded = SnapshotStore(fs, costs, application_save_pipeline()).load();
          if (!loaded.ok()) return std::nullopt;
          return loaded.value();
        },
        60);
  }
}

// A load that finds the file damaged and "bak" whole puts "bak" back; a cut
// at any step of that leaves the damaged file kept and "bak" to load.
TEST(SnapshotCrashTest, ALoadThatRecoversFromBakKeepsTheDamagedFileThroughEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("snapshot recovering load", links, 48, 500);
    const std::filesystem::path folder = local_data_folder();
    run.fs().create_folder(folder, 0700);
    write_durably(run.fs(), folder / kSnapshotFile, "{\"docs\":[");
    write_durably(run.fs(), folder / "company.snapshot.bak", compact_json(company(7, 7)));
    run.fs().sync_folder(folder);
    run.fs().sync_folder(kCrashHome);
    Costs costs(run.fs());
    SnapshotStore store(run.fs(), costs, application_save_pipeline());
    run.start();
    Outcome loaded = store.load();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(step_of(loaded.value()), 7);
    run.acknowledge();
    const std::vector<Promise> promises{{7, false}};
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      bool kept = false;
      for (const auto& [path, bytes] : fs.present()) kept = kept || bytes == "{\"docs\":[";
      EXPECT_TRUE(kept) << "the damaged file was deleted";
      check_start(fs, CrashPoint{point.operation, point.description, 1, 0, false, {}}, promises);
    });
  }
}

TEST(SnapshotCrashTest, ARecoveryKeepsBothDamagedCopiesThroughEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("snapshot recover", links, 48, 1000);
    const std::filesystem::path folder = kCrashHome / "tn.ondrix.dazovuz";
    ASSERT_EQ(folder, local_data_folder());
    run.fs().create_folder(folder, 0700);
    write_durably(run.fs(), folder / kSnapshotFile, "{\"docs\":[");
    write_durably(run.fs(), folder / "company.snapshot.bak", "{\"company\"");
    run.fs().sync_folder(folder);
    run.fs().sync_folder(kCrashHome);

    Costs costs(run.fs());
    SnapshotStore store(run.fs(), costs, application_save_pipeline());
    ASSERT_FALSE(store.load().ok());
    run.start();
    Outcome recovered = store.recover(company(1, nullptr));
    ASSERT_TRUE(recovered.ok()) << recovered.error();
    run.acknowledge();
    const std::vector<Promise> promises{{1, false}};
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      const CrashState state = fs.present();
      for (const char* damaged : {"{\"docs\":[", "{\"company\""}) {
        bool kept = false;
        for (const auto& [path, bytes] : state) kept = kept || bytes == damaged;
        EXPECT_TRUE(kept) << damaged << " was deleted";
      }
      Costs costs(fs);
      SnapshotStore restarted(fs, costs, application_save_pipeline());
      Outcome loaded = restarted.load();
      if (point.acknowledged == 0) {
        if (loaded.ok() && loaded.value().is_object()) {
          EXPECT_EQ(step_of(loaded.value()), 1);
        }
        return;
      }
      check_start(fs, point, promises);
    });
  }
}

}  // namespace
}  // namespace ondrix::testing
