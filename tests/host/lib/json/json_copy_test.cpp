#include "lib/json/json_copy.h"

#include "lib/json/deep_thread.h"

#include <gtest/gtest.h>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// Enough values for every core to copy a share, one of them nested as deep as
// a stored company may be: each share's thread has the stack a command has.
TEST(JsonCopy, ACopyMadeOnEveryCoreHoldsEveryValueInItsOrder) {
  std::vector<json> records;
  for (int i = 0; i < 20000; ++i) records.push_back({{"uuid", "r" + std::to_string(i)}, {"lines", {i, i + 1}}});
  json deep = json::array();
  for (int level = 0; level < 60000; ++level) deep = json::array({std::move(deep)});
  records[15000]["deep"] = std::move(deep);

  std::vector<const json*> values;
  for (const json& record : records) values.push_back(&record);
  std::reverse(values.begin(), values.end());
  json copy;
  pthread_join(start_command_thread([&] { copy = copied_array(values); }, false), nullptr);

  ASSERT_EQ(copy.size(), records.size());
  for (std::size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i]["uuid"], records[records.size() - 1 - i]["uuid"]);
  pthread_join(start_command_thread([&] { EXPECT_TRUE(copy[4999] == records[15000]); copy = nullptr; records.clear(); }, false),
               nullptr);
}

}  // namespace
}  // namespace ondrix::testing
