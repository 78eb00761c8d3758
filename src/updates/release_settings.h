#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace ondrix::updates {

// Where official releases come from and how they are proved: fixed values of
// the build. Tests make their own, pointing at a local server with a test
// key and authority; nothing at run time can change the official ones.
struct ReleaseSettings {
  std::string origin;            // "https://host", no trailing slash
  std::string public_key_der;    // PKCS#1 RSAPublicKey
  std::string ca_file;           // trusted authorities, one bundle
  std::string ca_path;           // and a hashed folder of them
  std::string running_version;
  std::string platform;          // "windows", "android" or "linux"
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds request_timeout{180};
};

// The official release server, signing key and the system's authorities.
const ReleaseSettings& official_release_settings();

}  // namespace ondrix::updates
