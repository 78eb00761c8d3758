/*
 * Compares the embedded front end with the files in the source tree, and checks the content types,
 * the security policy, the window settings and the test for the app's own addresses. A request
 * passes through asset_key, which drops the query and turns "/" into the index page;
 * AssetTable::find then looks for the exact key, and decompress restores the bytes. The source
 * tree must therefore be present when the tests run.
 */
#include "lib/app/app_context.h"
#include "content_security_policy.h"
#include "embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace ondrix;

namespace {

// Reads in binary so that images compare byte for byte. A file that cannot be opened gives an
// empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path kSource = ONDRIX_SOURCE_DIR;

}  // namespace

TEST(Assets, ServeTheFrontEndByExactPathWithTheQueryIgnored) {
  AssetTable assets(embedded_assets());
  const std::string page = read(kSource / "dist/index.html");
  for (const char* request : {"/", "/index.html", "/index.html?v=direct-stock-0.12.4"}) {
    const AssetEntry* entry = assets.find(asset_key(request));
    ASSERT_NE(entry, nullptr) << request;
    EXPECT_EQ(decompress(*entry), page) << request;
    EXPECT_LT(entry->size, page.size());
  }
  // This library is embedded from node_modules, not from dist, under a /vendor path.
  EXPECT_EQ(decompress(*assets.find("/vendor/libphonenumber-max.js")),
            read(kSource / "node_modules/libphonenumber-js/bundle/libphonenumber-max.js"));
  // Lookup is exact: another case, a trailing slash, a ".." or a missing leading slash finds
  // nothing.
  for (const char* missing : {"/Index.html", "/index.html/", "/missing.js", "/../CMakeLists.txt", "index.html"}) {
    EXPECT_EQ(assets.find(asset_key(missing)), nullptr) << missing;
  }
}

TEST(Assets, EveryFileOfTheFrontEndIsEmbedded) {
  AssetTable assets(embedded_assets());
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / "dist")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are paths below dist with a slash in front, such as "/vendor/README.md".
    std::string key = "/" + std::filesystem::relative(entry.path(), kSource / "dist").string();
    const AssetEntry* found = assets.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(decompress(*found), read(entry.path())) << key;
  }
  // The loop finds files that were left out; the total also catches entries that should not be
  // there.
  EXPECT_EQ(assets.size(), files + 4);  // and the four files of the page libraries
}

TEST(Assets, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},      {"/styles.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},     {"/favicon.svg", "image/svg+xml"},
      {"/icon-192.png", "image/png"},                    {"/manifest.webmanifest", "application/manifest+json"},
      {"/vendor/README.md", "text/markdown; charset=utf-8"},
      {"/vendor/libphonenumber.LICENSE", "text/plain; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}

TEST(Policy, KeepsItsDirectivesInOrderAndScriptsToTheApplication) {
  const std::string policy = kContentSecurityPolicy;
  // Compared as one whole string, so a changed order or an added source fails too.
  EXPECT_EQ(policy,
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost wss://service.ondrix.tn wss://*.service.ondrix.tn; "
            "font-src 'self' data:; object-src 'none'; base-uri 'self'");
  // The window must get the same policy as the constant holds.
  EXPECT_EQ(application_context().content_security_policy, policy);
}

TEST(Context, DescribesTheOneWindow) {
  ShellContext context = application_context();
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "ONDRIX \u2014 0.12.4");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.height, 820);
  EXPECT_EQ(context.window.min_width, 960);
  EXPECT_EQ(context.window.min_height, 650);
  EXPECT_EQ(context.product_name, "Ondrix Dozezov");
}

TEST(Context, OnlyTheAppsOwnAddressesAreInsideTheApp) {
  EXPECT_TRUE(is_app_uri("ondrix://localhost/"));
  EXPECT_TRUE(is_app_uri("ondrix://localhost/index.html?v=1"));
  for (const char* outside : {"ondrix://localhost", "ondrix://localhost.example/", "ondrix://localhostx/",
                              "https://ondrix://localhost/", "https://example.invalid/", ""}) {
    EXPECT_FALSE(is_app_uri(outside)) << outside;
  }
  // A null address counts as outside the app.
  EXPECT_FALSE(is_app_uri(nullptr));
}
