#include "support/local_folder_fixture.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// A company of a few hundred kilobytes, so that kills land inside writes.
json sizeable_company() {
  json docs = json::array();
  for (int i = 0; i < 300; ++i) {
    // Drafts, so that every save may change their lines.
    docs.push_back({{"id", "doc-" + std::to_string(i)},
                    {"type", "invoice"},
                    {"status", "draft"},
                    {"number", "WIN-FAC-" + std::to_string(i)},
                    {"lines", json::array({{{"product", "Rouleau de câble 2,5 mm²"}, {"qty", 3}, {"price", 41.5}},
                                           {{"product", "Disjoncteur 16 A"}, {"qty", 12}, {"price", 9.75}}})}});
  }
  return {{"schemaVersion", 9}, {"company", {{"name", "Électricité Trabelsi"}}}, {"docs", docs},
          {"products", json::array()}, {"clients", json::array()}, {"stockMovements", json::array()}};
}

// Saves for ever, reporting each revision the store acknowledged.
[[noreturn]] void save_in_a_loop(int acknowledgements) {
  SnapshotStore store(posix_file_system(), application_save_pipeline());
  Outcome loaded = store.load();
  if (!loaded.ok()) _exit(2);
  json snapshot = loaded.value().is_null() ? sizeable_company() : loaded.value();
  for (;;) {
    snapshot["docs"][0]["lines"][0]["qty"] = storage_revision(snapshot);
    Outcome saved = store.save(snapshot);
    if (!saved.ok()) _exit(3);
    std::uint64_t revision = saved.value()["storageRevision"];
    if (::write(acknowledgements, &revision, sizeof revision) != sizeof revision) _exit(4);
    snapshot = std::move(saved.value()["snapshot"]);
  }
}

class KillDuringSaveTest : public LocalFolderTest {};

TEST_F(KillDuringSaveTest, AKilledSaveNeverLosesAnAcknowledgedRevision) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause_us(1'000, 40'000);

  std::uint64_t acknowledged = 0;
  for (int kill = 0; kill < 40; ++kill) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      save_in_a_loop(pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    ::usleep(static_cast<useconds_t>(pause_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::uint64_t revision;
    while (::read(pipe_ends[0], &revision, sizeof revision) == sizeof revision) acknowledged = revision;
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself with " << WEXITSTATUS(status);

    Outcome loaded = SnapshotStore(posix_file_system(), application_save_pipeline()).load();
    ASSERT_TRUE(loaded.ok()) << "after kill " << kill << ": " << loaded.error();
    if (acknowledged == 0) continue;
    ASSERT_TRUE(loaded.value().is_object()) << "after kill " << kill;
    EXPECT_GE(storage_revision(loaded.value()), acknowledged) << "after kill " << kill;
  }
  EXPECT_GT(acknowledged, 0u);
  RecordProperty("acknowledged", std::to_string(acknowledged));
}

}  // namespace
}  // namespace ondrix::testing
