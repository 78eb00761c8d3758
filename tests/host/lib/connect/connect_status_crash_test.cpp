#include "cost_access/cost_access.h"
#include "lib/connect/connect_action.h"
#include "lib/connect/connect_status.h"
#include "support/crash_run.h"
#include "support/fake_service_fixture.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

class ConnectStatusCrashTest : public FakeServiceTest {
 protected:
  void TearDown() override {
    control("status", json::object());
    FakeServiceTest::TearDown();
  }
};

// After a cut the cache holds the last acknowledged status or a later one,
// whole: an older "owner" coming back after a "viewer" was acknowledged would
// show the costs to someone whose role no longer allows them. The cache is
// flushed for that, though it keeps no "bak". What a start after a kill read,
// a later cut does not take back.
TEST_F(ConnectStatusCrashTest, TheLastAcknowledgedStatusOrALaterOneIsCachedAfterEveryPowerCut) {
  const std::vector<json> statuses = {
      {{"checkedAt", "2026-01-01T10:00:00+00:00"}, {"role", "viewer"}, {"memberActive", true}},
      {{"checkedAt", "2026-01-01T11:00:00+00:00"}, {"role", "owner"}, {"memberActive", true}},
      {{"checkedAt", "2026-01-01T12:00:00+00:00"}, {"role", "viewer"}, {"memberActive", true}},
  };
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("Connect status cache", links, 64, 1000);
    run.start();
    for (const json& status : statuses) {
      control("status", status);
      Outcome answer = connect_action(run.fs(), settings(), "status", json::object());
      ASSERT_TRUE(answer.ok()) << answer.error();
      ASSERT_EQ(answer.value()["status"]["role"], status["role"]);
      run.acknowledge();
    }
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      Fallible<std::optional<json>> cached = read_connect_status(fs);
      CostAccess costs(fs);
      Fallible<bool> allowed = costs.role_allowed();
      Outcome shown = connect_status(fs);
      ASSERT_TRUE(cached.ok()) << cached.error();
      ASSERT_TRUE(shown.ok()) << shown.error();
      EXPECT_EQ(shown.value(), cached.value() ? *cached.value() : json(nullptr));
      if (point.acknowledged == 0) return;
      ASSERT_TRUE(cached.value()) << "an acknowledged team status was lost";
      const json& status = *cached.value();
      const auto at = std::find_if(statuses.begin(), statuses.end(),
                                   [&](const json& sent) { return sent["checkedAt"] == status["checkedAt"]; });
      ASSERT_NE(at, statuses.end()) << "a status no answer carried: " << status.dump();
      EXPECT_EQ(status["role"], (*at)["role"]);
      EXPECT_GE(static_cast<std::size_t>(at - statuses.begin()) + 1, point.acknowledged)
          << "an older status came back: " << status.dump();
      ASSERT_TRUE(allowed.ok()) << allowed.error();
      EXPECT_EQ(allowed.value(), status["role"] == "owner");
    });
    run.check_restart_after_kill(
        [](CrashFileSystem& fs) -> CrashRun::Shown {
          Fallible<std::optional<json>> cached = read_connect_status(fs);
          if (!cached.ok()) return std::nullopt;
          return cached.value() ? *cached.value() : json(nullptr);
        },
        40);
  }
}

}  // namespace
}  // namespace ondrix::testing
