/*
 * Holds the program's name, version and identifier as compile-time string constants.
 */
#pragma once

namespace ondrix {

inline constexpr const char* kProductName = "Ondrix Dozezov";
inline constexpr const char* kVersion = "0.12.4";
inline constexpr const char* kIdentifier = "tn.ondrix.dazovuz";

}  // namespace ondrix
