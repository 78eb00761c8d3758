#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace ondrix::bench {

// A size field of /proc/self/status (VmRSS, VmHWM), in KiB.
inline std::size_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  }
  return 0;
}

// The peak resident size starts again from what is resident now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace ondrix::bench
