/*
 * Builds the official settings on first use and gives every caller the same object; the language
 * guards that first initialisation between threads.
 */
#include "updates/release_settings.h"

#include "release_signing_key.h"

namespace ondrix::updates {

const ReleaseSettings& official_release_settings() {
  // The key's length comes from sizeof because binary key data may contain zero bytes.
  static const ReleaseSettings settings{
      .origin = ONDRIX_RELEASE_ORIGIN,
      .public_key_der = std::string(reinterpret_cast<const char*>(kReleaseSigningKey), sizeof kReleaseSigningKey),
      .ca_file = "/etc/ssl/certs/ca-certificates.crt",
      .ca_path = "/etc/ssl/certs",
      .running_version = ONDRIX_VERSION,
      .platform = "linux",
  };
  return settings;
}

}  // namespace ondrix::updates
