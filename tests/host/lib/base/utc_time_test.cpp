/*
 * Checks the text given for instants on a leap day, from whole seconds down to nanoseconds.
 */
#include "lib/base/utc_time.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

TEST(Rfc3339Utc, WritesTheShortestExactFractionAndAnExplicitOffset) {
  using namespace std::chrono;
  const sys_seconds second = sys_days(year(2024) / 2 / 29) + hours(23) + minutes(5) + seconds(9);
  EXPECT_EQ(rfc3339_utc(second), "2024-02-29T23:05:09+00:00");
  // Fractions grow by three digits at a time: 120 milliseconds give .120, not .12, and whole
  // seconds give none.
  EXPECT_EQ(rfc3339_utc(second + milliseconds(120)), "2024-02-29T23:05:09.120+00:00");
  EXPECT_EQ(rfc3339_utc(second + microseconds(1)), "2024-02-29T23:05:09.000001+00:00");
  EXPECT_EQ(rfc3339_utc(second + nanoseconds(999'999'999)), "2024-02-29T23:05:09.999999999+00:00");
}

}  // namespace
}  // namespace ondrix
