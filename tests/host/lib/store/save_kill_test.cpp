#include "support/local_folder_fixture.h"
#include "lib/store/snapshot_store.h"
#include "lib/app/save_pipeline.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>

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

// One save the store acknowledged, and how long the save took.
struct Acknowledgement {
  std::uint64_t revision;
  std::chrono::microseconds took;
};

// Saves for ever, reporting each save the store acknowledged.
[[noreturn]] void save_in_a_loop(int acknowledgements) {
  SnapshotStore store(posix_file_system(), application_save_pipeline());
  Outcome loaded = store.load();
  if (!loaded.ok()) _exit(2);
  json snapshot = loaded.value().is_null() ? sizeable_company() : loaded.value();
  for (;;) {
    snapshot["docs"][0]["lines"][0]["qty"] = storage_revision(snapshot);
    const auto started = std::chrono::steady_clock::now();
    Outcome saved = store.save(snapshot);
    if (!saved.ok()) _exit(3);
    const Acknowledgement acknowledgement{
        saved.value()["storageRevision"],
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)};
    if (::write(acknowledgements, &acknowledgement, sizeof acknowledgement) != sizeof acknowledgement) _exit(4);
    snapshot = std::move(saved.value()["snapshot"]);
  }
}

// The save the child acknowledged next, or nothing once it has ended.
std::optional<Acknowledgement> next_acknowledgement(int acknowledgements) {
  Acknowledgement acknowledgement;
  if (::read(acknowledgements, &acknowledgement, sizeof acknowledgement) != sizeof acknowledgement) return std::nullopt;
  return acknowledgement;
}

class KillDuringSaveTest : public LocalFolderTest {};

TEST_F(KillDuringSaveTest, AKilledSaveNeverLosesAnAcknowledgedRevision) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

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
    // Each run's first save finishes; the kill then lands at a random point
    // within the length that save took, as far into the next one on a slow
    // disk or a loaded machine as on a quick one.
    const std::optional<Acknowledgement> first = next_acknowledgement(pipe_ends[0]);
    if (first) {
      acknowledged = first->revision;
      std::uniform_int_distribution<std::int64_t> moment(0, first->took.count());
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    while (std::optional<Acknowledgement> later = next_acknowledgement(pipe_ends[0])) acknowledged = later->revision;
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself with " << WEXITSTATUS(status);
    ASSERT_TRUE(first) << "after kill " << kill << ": the child was killed before its first save finished";

    Outcome loaded = SnapshotStore(posix_file_system(), application_save_pipeline()).load();
    ASSERT_TRUE(loaded.ok()) << "after kill " << kill << ": " << loaded.error();
    ASSERT_TRUE(loaded.value().is_object()) << "after kill " << kill;
    EXPECT_GE(storage_revision(loaded.value()), acknowledged) << "after kill " << kill;
  }
  EXPECT_GT(acknowledged, 0u);
  RecordProperty("acknowledged", std::to_string(acknowledged));
}

}  // namespace
}  // namespace ondrix::testing
