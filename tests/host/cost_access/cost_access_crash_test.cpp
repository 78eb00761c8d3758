#include "cost_access/cost_access.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "support/crash_run.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

struct Costs : CostAccess {
  explicit Costs(FileSystem& fs)
      : CostAccess(fs, std::chrono::steady_clock::now,
                   [](FileSystem&) { return Fallible<std::optional<json>>::of(std::nullopt); }) {}
};

// At the next start the lock holds the last acknowledged code or the one
// being set: a lost file would show the costs to anyone, and so would a name
// left empty between two moves where the file system has no hard links.
TEST(CostAccessCrashTest, TheLastAcknowledgedCodeLocksTheCostsAfterEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("cost-access file", links, 64, 600);
    Costs costs(run.fs());
    const std::filesystem::path file = local_data_folder() / kCostAccessFile;
    std::vector<json> written;
    run.start();
    for (const char* code : {"premier-code", "second-code"}) {
      Outcome set = costs.command("configure", code);
      ASSERT_TRUE(set.ok()) << set.error();
      run.acknowledge();
      written.push_back(*read_local_json(run.fs(), file).value());
    }
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      Costs restarted(fs);
      Fallible<json> status = restarted.status();
      ASSERT_TRUE(status.ok()) << status.error();
      const std::size_t last = point.acknowledged;
      if (last == 0 && status.value() == json({{"allowed", true}, {"configured", false}})) return;
      EXPECT_EQ(status.value(), json({{"allowed", false}, {"configured", true}}));
      LocalRead stored = read_local_json(fs, file);
      ASSERT_TRUE(stored.ok()) << stored.error();
      ASSERT_TRUE(stored.value()) << "an acknowledged code was lost";
      const auto at = std::find(written.begin(), written.end(), *stored.value());
      ASSERT_NE(at, written.end()) << stored.value()->dump();
      const std::size_t index = static_cast<std::size_t>(at - written.begin());
      EXPECT_TRUE(index + 1 == last || index == last) << "code " << index << " after " << last << " answers";
    });
    run.check_restart_after_kill(
        [](CrashFileSystem& fs) -> CrashRun::Shown {
          Fallible<json> status = Costs(fs).status();
          if (!status.ok()) return std::nullopt;
          return status.value();
        },
        40);
  }
}

}  // namespace
}  // namespace ondrix::testing
