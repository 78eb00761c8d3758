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

// The cache may be in any state after a cut, but a lost or torn one never
// grants what the stored role refuses: once a team status was acknowledged,
// the costs open only on a whole status whose role allows them.
TEST_F(ConnectStatusCrashTest, ALostOrTornCacheNeverGrantsThePermissionTheRoleRefuses) {
  const std::vector<json> statuses = {
      {{"checkedAt", "2026-01-01T10:00:00+00:00"}, {"role", "viewer"}},
      {{"checkedAt", "2026-01-01T11:00:00+00:00"}, {"role", "owner"}},
      {{"checkedAt", "2026-01-01T12:00:00+00:00"}, {"role", "viewer"}},
  };
  CrashRun run("Connect status cache", 64, 1000);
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
    if (point.acknowledged == 0) return;
    if (cached.ok()) {
      ASSERT_TRUE(cached.value()) << "an acknowledged team status was lost";
    }
    EXPECT_EQ(shown.ok(), cached.ok());
    if (!allowed.ok() || !allowed.value()) return;
    ASSERT_TRUE(cached.ok() && cached.value()) << "the costs opened without a whole status";
    EXPECT_EQ((*cached.value())["role"], "owner");
  });
}

}  // namespace
}  // namespace ondrix::testing
