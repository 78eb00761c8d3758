/*
 * Splits a system clock instant into calendar date and time of day, prints them with the shortest
 * exact fraction and appends the fixed UTC offset.
 */
#include "lib/base/utc_time.h"

#include <cstdio>

namespace ondrix {

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  auto nanos = duration_cast<nanoseconds>(instant.time_since_epoch());
  // Floor rounds down before 1970 too: one nanosecond before the epoch falls on 1969-12-31 at
  // 23:59:59.999999999, not at a negative time.
  auto day_start = floor<days>(nanos);
  year_month_day date{sys_days(day_start)};
  hh_mm_ss<nanoseconds> time{nanos - day_start};
  long long fraction = time.subseconds().count();

  char text[48];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                        static_cast<int>(time.seconds().count()));
  // The coarsest unit is tried first, as whole milliseconds are whole microseconds too:
  // 120,000,000 gives ".120", 1,000 gives ".000001" and 1,500 gives ".000001500".
  if (fraction % 1'000'000 == 0 && fraction != 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%03lld", fraction / 1'000'000);
  } else if (fraction % 1'000 == 0 && fraction != 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%06lld", fraction / 1'000);
  } else if (fraction != 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%09lld", fraction);
  }
  return std::string(text, static_cast<size_t>(n)) + "+00:00";
}

}  // namespace ondrix
