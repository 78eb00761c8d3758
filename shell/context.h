#pragma once

#include "acl.h"
#include "asset_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrix {

// The origin the embedded front end is served from. The scheme is registered
// as secure so that the page gets Web Crypto and random UUIDs.
inline constexpr const char* kAppScheme = "ondrix";
inline constexpr const char* kAppOrigin = "ondrix://localhost";

// True for an address of the app's own origin, and for nothing else.
inline bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string_view address(uri), origin(kAppOrigin);
  return address.size() > origin.size() && address.starts_with(origin) && address[origin.size()] == '/';
}

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
};

// One certificate the web view accepts for one host although no system
// authority vouches for it, once it is shown to be signed by the given one.
struct CertificateException {
  std::string host;
  std::string certificate_pem;
  std::string authority_pem;
};

// Everything the shell is built from; compiled into the program.
struct ShellContext {
  std::string product_name;
  std::string version;
  WindowConfig window;
  std::string content_security_policy;
  AssetTable assets;
  std::vector<Capability> capabilities;
  std::optional<std::string> icon_png;
  std::string website_data_folder;
  // None in the shipped program; the end-to-end test program adds its fake
  // service's certificate.
  std::vector<CertificateException> certificate_exceptions;
  // Scripts run in the page before its own, each time it loads. None in the
  // shipped program; the end-to-end test program switches on the page's
  // test build with one.
  std::vector<std::string> start_scripts;
};

}  // namespace ondrix
