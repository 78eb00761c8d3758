/*
 * Checks the table of phone numbering plans: that it equals the resource file and each pattern
 * compiles, that one plan accepts exactly the numbers it should, and that plans_for_digits picks
 * candidates by country code. The lookup returns positions in the vector from phone_plans(), so
 * the two must describe the same table in the same order.
 */
#include "contact_validation/phone_plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace ondrix::testing {
namespace {

TEST(PhonePlans, TheEmbeddedTableIsTheCommittedFileWithEveryPatternCompiled) {
  // Binary mode keeps line endings untranslated, since the comparison is byte for byte.
  std::ifstream in(std::string(ONDRIX_SOURCE_DIR) + "/resources/phone-plans", std::ios::binary);
  std::ostringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(phone_plans_text(), committed.str());

  const std::vector<PhonePlan>& plans = phone_plans();
  ASSERT_EQ(plans.size(), 254u);
  std::set<std::string> codes;
  for (const PhonePlan& plan : plans) {
    EXPECT_TRUE(plan.pattern->ok()) << plan.code << ": " << plan.pattern->error();
    EXPECT_FALSE(plan.lengths.empty()) << plan.code;
    codes.insert(plan.code);
  }
  // The set drops repeated codes: 254 plans share 215 codes, 25 of them under "1" alone.
  EXPECT_EQ(codes.size(), 215u);
  EXPECT_EQ(std::count_if(plans.begin(), plans.end(), [](const PhonePlan& p) { return p.code == "1"; }), 25);
}

TEST(PhonePlans, TunisiaHasNoPrefixAndEightDigitsMatchedWhole) {
  const std::vector<PhonePlan>& plans = phone_plans();
  auto tunisia = std::find_if(plans.begin(), plans.end(), [](const PhonePlan& p) { return p.code == "216"; });
  ASSERT_NE(tunisia, plans.end());
  EXPECT_EQ(tunisia->prefix, "");
  EXPECT_EQ(tunisia->lengths, std::vector<std::size_t>{8});
  // "x2212345" below has the right length of eight, so only the pattern can refuse it.
  EXPECT_TRUE(tunisia->accepts("22123456"));
  EXPECT_FALSE(tunisia->accepts("2212345"));
  EXPECT_FALSE(tunisia->accepts("221234567"));
  // The pattern must match the whole number, not a part of it.
  EXPECT_FALSE(tunisia->accepts("x2212345"));
}

TEST(PhonePlans, EntriesForDigitsAreThoseWhoseCodePrefixesThemInTableOrder) {
  const std::vector<PhonePlan>& plans = phone_plans();
  // Selection looks at the code alone: all 25 plans under "1" come back, and telling them apart is
  // left to the caller.
  const std::vector<std::size_t> north_america = plans_for_digits("12015550123");
  EXPECT_EQ(north_america.size(), 25u);
  EXPECT_TRUE(std::is_sorted(north_america.begin(), north_america.end()));
  for (std::size_t i : north_america) EXPECT_EQ(plans[i].code, "1");
  const std::vector<std::size_t> tunisia = plans_for_digits("21622123456");
  ASSERT_EQ(tunisia.size(), 1u);
  EXPECT_EQ(plans[tunisia[0]].code, "216");
  EXPECT_TRUE(plans_for_digits("").empty());
  EXPECT_TRUE(plans_for_digits("0").empty());
}

}  // namespace
}  // namespace ondrix::testing
