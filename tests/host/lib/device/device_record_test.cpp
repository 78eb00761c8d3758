#include "lib/device/device_record.h"
#include "support/local_folder_fixture.h"
#include "lib/files/local_json.h"

#include <regex>

namespace ondrix::testing {
namespace {

using nlohmann::json;

class DeviceRecordTest : public LocalFolderTest {};

TEST_F(DeviceRecordTest, TheFirstCallMakesTheRecordAndLaterCallsAnswerIt) {
  Outcome first = device_info(posix_file_system());
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string id = first.value()["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(first.value(), json({{"id", id},
                                 {"platform", "windows"},
                                 {"prefix", "WIN"},
                                 {"label", "PC Windows"},
                                 {"distributionChannel", "site"}}));
  EXPECT_EQ(json::parse(bytes_of(in_folder(kDeviceFile)).value()),
            json({{"id", id}, {"platform", "windows"}, {"prefix", "WIN"}, {"label", "PC Windows"}}));
  EXPECT_FALSE(std::filesystem::exists(in_folder("device.bak")));

  Outcome second = device_info(posix_file_system());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), first.value());
}

TEST_F(DeviceRecordTest, ADamagedRecordIsAnErrorAndIsNeverReplaced) {
  for (const char* damaged : {R"({"id":"a","platfo)", R"(["a"])", R"({"id":"","platform":"windows","prefix":"WIN","label":"x"})"}) {
    SCOPED_TRACE(damaged);
    put(kDeviceFile, damaged);
    Outcome answer = device_info(posix_file_system());
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().starts_with("Donnée locale illisible : ")) << answer.error();
    EXPECT_EQ(bytes_of(in_folder(kDeviceFile)), damaged);
  }
}

}  // namespace
}  // namespace ondrix::testing
