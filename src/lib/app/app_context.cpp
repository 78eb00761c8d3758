/*
 * Gathers the values compiled into the program, such as its name, version, page assets and content
 * policy, into the one ShellContext the shell runs from. The window icon comes from the same asset
 * table as the page.
 */
#include "lib/app/app_context.h"

#include "content_security_policy.h"
#include "embedded_assets.h"
#include "lib/base/app_identity.h"
#include "lib/files/local_folder.h"

namespace ondrix {
namespace {

// A table without the icon gives none, not an error.
std::optional<std::string> window_icon(const AssetTable& assets) {
  const AssetEntry* icon = assets.find("/icon-192.png");
  return icon ? decompress(*icon) : std::nullopt;
}

}  // namespace

ShellContext application_context() {
  AssetTable assets(embedded_assets());
  // assets is copied into the context, not moved, because window_icon still reads it further down.
  return ShellContext{
      .product_name = kProductName,
      .version = kVersion,
      .window = {.label = "main",
                 .page = "index.html",
                 .title = std::string("ONDRIX \u2014 ") + kVersion,
                 .width = 1280,
                 .height = 820,
                 .min_width = 960,
                 .min_height = 650},
      .content_security_policy = kContentSecurityPolicy,
      .assets = assets,
      .capabilities = {{.windows = {"main"}, .permissions = {"document-actions:default"}}},
      .icon_png = window_icon(assets),
      .website_data_folder = (local_data_folder() / kWebViewFolder).string(),
      .certificate_exceptions = {},
      .start_scripts = {},
  };
}

}  // namespace ondrix
