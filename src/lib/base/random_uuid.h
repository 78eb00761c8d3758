#pragma once

#include <string>

namespace ondrix {

// A random version-4 UUID in its lower-case hyphenated form of 36 characters,
// from the operating system's random source.
std::string random_uuid_v4();

}  // namespace ondrix
