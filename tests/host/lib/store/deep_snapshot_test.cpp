#include "lib/app/command_table.h"
#include "lib/app/runtime.h"
#include "lib/store/snapshot_store.h"
#include "lib/json/json_depth.h"
#include "support/local_folder_fixture.h"

#include <filesystem>
#include <functional>
#include <map>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// A company whose note nests so that the whole file is `depth` levels deep
// (the snapshot is one level, its company a second).
std::string company_text(std::size_t depth, int revision, bool objects = false) {
  const std::size_t note = depth - 2;
  std::string nested = std::string(note, '[') + std::string(note, ']');
  if (objects) {
    nested.clear();
    for (std::size_t i = 0; i < note; ++i) nested += R"({"cost":)";
    nested += "1" + std::string(note, '}');
  }
  return R"({"clients":[],"company":{"name":"Atelier","note":)" + nested +
         R"(},"docs":[],"products":[],"schemaVersion":9,"stockMovements":[],"storageRevision":)" +
         std::to_string(revision) + "}";
}

// The store's commands as the router runs them, on a command thread, and the
// answer written out as the bridge writes it: every copy, guard and dump of a
// deep company happens on a stack like the program's.
class DeepSnapshotTest : public LocalFolderTest {
 protected:
  // The arguments are made on the command thread too: a deep copy needs its stack.
  Outcome run(const std::string& name, std::function<json()> args = [] { return json::object(); }) {
    Outcome outcome = Outcome::refusal("not run");
    pthread_join(start_command_thread([&] {
                   const std::vector<Command> commands = application_commands();
                   const Command& command = *std::find_if(commands.begin(), commands.end(),
                                                          [&](const Command& c) { return c.name == name; });
                   outcome = run_body(command, Payload{false, args()});
                   if (outcome.ok()) answered_bytes_ = json{{"value", outcome.value()}}.dump().size();
                 }, false),
                 nullptr);
    return outcome;
  }

  static std::function<json()> snapshot_of(std::string text) {
    return [text] { return json{{"snapshot", json::parse(text)}}; };
  }

  // The store's files by name, each with a digest of its bytes (the lock file
  // the store takes is no content).
  std::map<std::string, std::size_t> files() const {
    std::map<std::string, std::size_t> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".lock")) found[name] = std::hash<std::string>{}(bytes_of(entry.path()).value_or(""));
    }
    return found;
  }

  std::size_t answered_bytes_ = 0;
};

TEST_F(DeepSnapshotTest, AStoredCompanyAsDeepAsAnyVersionWroteLoadsAndSavesAgain) {
  // Objects of a cost key, which the store filters at every depth, and arrays.
  for (auto [depth, objects] : {std::pair{std::size_t{5000}, false}, std::pair{kStoredJsonDepth, false},
                                std::pair{kStoredJsonDepth, true}}) {
    SCOPED_TRACE(std::to_string(depth) + (objects ? " objects" : " arrays"));
    put(kSnapshotFile, company_text(depth, 3, objects));
    Outcome loaded = run("load_snapshot");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_GT(answered_bytes_, 2 * (depth - 2));
    Outcome saved = run("save_snapshot", [&] { return json{{"snapshot", loaded.value()}}; });
    ASSERT_TRUE(saved.ok()) << saved.error();
    // Against the copy the store held back from its own write.
    Outcome again = run("save_snapshot", [&] { return json{{"snapshot", saved.value()["snapshot"]}}; });
    ASSERT_TRUE(again.ok()) << again.error();
  }
}

TEST_F(DeepSnapshotTest, AStoredFileDeeperThanThatIsRefusedAndLeftAsItIs) {
  put(kSnapshotFile, company_text(kStoredJsonDepth + 1, 3));
  put("company.snapshot.bak", company_text(10, 2));
  const auto before = files();
  Outcome loaded = run("load_snapshot");
  EXPECT_EQ(loaded.error(), "Donnée locale illisible : nesting deeper than 65536 levels");
  EXPECT_EQ(files(), before) << "never set aside, deleted or replaced by its bak";
  EXPECT_EQ(run("save_snapshot", snapshot_of(company_text(10, 3))).error(), loaded.error());
  EXPECT_EQ(files(), before);
}

TEST_F(DeepSnapshotTest, ABackupNestsNoDeeperThanOutsideJson) {
  put(kSnapshotFile, company_text(10, 4));
  EXPECT_EQ(run("restore_snapshot", snapshot_of(company_text(kOutsideJsonDepth + 1, 4))).error(),
            "Sauvegarde invalide");
  Outcome restored = run("restore_snapshot", snapshot_of(company_text(kOutsideJsonDepth, 4)));
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored.value()["storageRevision"], 5);
}

}  // namespace
}  // namespace ondrix::testing
