#include "local_folder.h"

#include "app_identity.h"

#include <cstdlib>

namespace ondrix {

std::filesystem::path local_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
  }
  return base / kIdentifier;
}

}  // namespace ondrix
