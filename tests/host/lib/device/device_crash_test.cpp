#include "lib/device/device_record.h"
#include "support/crash_run.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;

// Once the record was handed out, every later start reads the same one: a
// new identity would split this installation in two at the service. So must
// a start after a kill, whose record a later cut must not take back.
TEST(DeviceCrashTest, TheAcknowledgedRecordIsReadUnchangedAfterEveryPowerCut) {
  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("device record", links, 64, 500);
    run.start();
    Fallible<json> made = load_device_record(run.fs());
    ASSERT_TRUE(made.ok()) << made.error();
    run.acknowledge();
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      Fallible<json> record = load_device_record(fs);
      ASSERT_TRUE(record.ok()) << record.error();
      if (point.acknowledged > 0) {
        EXPECT_EQ(record.value(), made.value());
      }
    });
    run.check_restart_after_kill(
        [](CrashFileSystem& fs) -> CrashRun::Shown {
          Fallible<json> record = load_device_record(fs);
          if (!record.ok()) return std::nullopt;
          return record.value();
        },
        40);
  }
}

}  // namespace
}  // namespace ondrix::testing
