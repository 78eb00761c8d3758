#include "lib/support/support_store.h"
#include "support/crash_run.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

json requests(int step) {
  json value = {{"step", step}, {"requests", json::array()}};
  for (int i = 0; i < step; ++i) value["requests"].push_back({{"subject", "Facture " + std::to_string(i)}});
  return value;
}

CrashRun::Shown shown_requests(CrashFileSystem& fs) {
  Outcome loaded = support_load(fs);
  if (!loaded.ok()) return std::nullopt;
  return loaded.value();
}

// At the next start the store holds the last acknowledged value or the one
// being saved; before any answer, nothing is as good as the first. What a
// start after a kill showed, a later cut does not take back.
TEST(SupportCrashTest, TheLastAcknowledgedRequestsAreThereAfterEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("support store", links, 64, 1000);
    run.start();
    for (int step = 1; step <= 3; ++step) {
      Outcome saved = support_save(run.fs(), requests(step));
      ASSERT_TRUE(saved.ok()) << saved.error();
      run.acknowledge();
    }
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      Outcome loaded = support_load(fs);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      const int last = static_cast<int>(point.acknowledged);
      if (loaded.value().is_null()) {
        EXPECT_EQ(last, 0) << "acknowledged requests were lost";
        return;
      }
      const int step = loaded.value()["step"];
      EXPECT_TRUE(step == last || step == last + 1) << "step " << step << " after " << last << " answers";
      EXPECT_EQ(loaded.value(), requests(step));
    });
    run.check_restart_after_kill(shown_requests, 60);
  }
}

}  // namespace
}  // namespace ondrix::testing
