#pragma once

#include <chrono>
#include <string>

namespace ondrix {

// RFC 3339 text of a UTC instant: a fraction only when the sub-second part is
// not zero (3, 6 or 9 digits, the shortest that is exact), offset "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);

}  // namespace ondrix
