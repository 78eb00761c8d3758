#pragma once

#include <chrono>
#include <string>

namespace ondrix {

// Where the online service lives and whom the client trusts there. The
// program only ever uses `built_in_service_settings()`; tests hand the client
// a local service with its own throwaway authority.
struct ServiceSettings {
  // An absolute "https://" origin without a trailing slash or a path.
  std::string origin;
  // The certificate authorities that may vouch for the service.
  std::string ca_file;
  std::string ca_path;
  // One limit for the whole exchange, from connecting to the answer's end.
  std::chrono::milliseconds time_limit{20000};
};

// The build's origin and the system's certificate authorities; nothing read
// at run time can change them.
ServiceSettings built_in_service_settings();

}  // namespace ondrix
