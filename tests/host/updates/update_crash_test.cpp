/*
 * Runs a signed release download through simulated power cuts and checks what the next start finds
 * on disk. A local server offers a manifest and a package. For each hard-link kind, one recorded
 * run takes a download that is cut, then one that succeeds, and acknowledges the result. The check
 * callback then inspects the files left at a crash point and downloads again on that same file
 * system, so both the leftovers and the recovery from them are tested.
 */
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"
#include "support/crash_run.h"
#include "support/release_fixture.h"
#include "updates/update_commands.h"
#include "updates/update_files.h"

namespace ondrix::updates::testing {
namespace {

using ondrix::testing::CrashFileSystem;
using ondrix::testing::CrashPoint;
using ondrix::testing::CrashRun;
using ondrix::testing::HardLinks;
using ondrix::testing::kEveryLinkKind;

const std::string kVersion = "0.13.0";
const std::string kFile = "Ondrix-0.13.0-Linux-x64.run";

// A download cut half-way, then resumed to its end, with a power cut possible
// after every step. At the next start the manifest is read verified or not at
// all, the package's name never holds other bytes, and a download from there
// resumes from a prefix the final digest covers or starts again: it ends with
// the proved package, at worst after one refusal that drops the torn part.
TEST(UpdateCrashTest, TornDownloadBytesAreNeverPublishedAndTheNextDownloadEndsProved) {
  // Inherited proxy settings could send the requests somewhere other than the test's own server,
  // so both spellings are cleared before any download.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  char pattern[] = "/tmp/ondrix-release-XXXXXX";
  const std::filesystem::path server_folder = ::mkdtemp(pattern);
  const SigningKey key = SigningKey::generate(2048);
  ReleaseServer server(server_folder);
  std::string package = "#!/bin/sh\nexit 0\n";
  while (package.size() < 3000) package += "# remplissage du paquet de test\n";
  const std::string path = "/official-releases/" + kVersion + "/" + kFile;
  // This entry goes into the signed payload and is also the reference for the later file checks,
  // so its size and digest must come from the exact bytes served.
  const json entry = {{"version", kVersion}, {"url", server.origin() + path}, {"fileName", kFile},
                      {"bytes", package.size()}, {"sha256", sha256_hex(package)}};
  const json payload = {{"purpose", "ondrix-official-release-v1"}, {"channel", "stable"}, {"version", kVersion},
                        {"businessSchema", 9}, {"syncProtocol", 2}, {"notes", {{"fr", {"Corrections"}}}},
                        {"linux", entry}};
  server.put("/official-releases/stable.json", key.envelope(payload.dump()).dump());
  server.put(path, package);
  const ReleaseSettings settings{.origin = server.origin(), .public_key_der = key.public_der,
                                 .ca_file = server.authority(), .ca_path = "", .running_version = "0.12.4",
                                 .platform = "linux", .connect_timeout = std::chrono::seconds(5),
                                 .request_timeout = std::chrono::seconds(20)};

  for (HardLinks links : kEveryLinkKind) {
    CrashRun run("update download and pending.json", links, 48, 80);
    run.start();
    server.behave({{path, {{"cut", 1500}}}});
    EXPECT_EQ(download_update(run.fs(), settings, kVersion, {}).error(), "update_network");
    // With the cut removed, the second call on the same file system can finish what the first one
    // left.
    server.behave(json::object());
    Outcome done = download_update(run.fs(), settings, kVersion, {});
    ASSERT_TRUE(done.ok()) << done.error();
    // Acknowledging only after success lets the check tell crash points where loss is tolerable
    // from those where it is not.
    run.acknowledge();

    const std::filesystem::path folder = local_data_folder() / kUpdatesFolder;
    run.check([&](CrashFileSystem& fs, const CrashPoint& point) {
      LocalRead pending = read_local_json(fs, folder / kPendingFile);
      if (pending.ok() && pending.value()) {
        EXPECT_TRUE(verify_release_manifest(*pending.value(), settings.public_key_der).ok());
      }
      std::string published;
      // A missing package is acceptable here, but one that can be read must match in full.
      if (fs.read(folder / kFile, published).ok()) {
        EXPECT_EQ(published, package) << "torn bytes were published";
      }
      if (point.acknowledged > 0) {
        ASSERT_TRUE(pending.ok() && pending.value()) << "the acknowledged manifest was lost";
        EXPECT_TRUE(matches_release_file(fs, folder / kFile, entry)) << "the acknowledged package was lost";
      }

      Outcome again = download_update(fs, settings, kVersion, {});
      // Only an integrity refusal is tolerated, and only once: the second attempt must succeed.
      if (!again.ok()) {
        EXPECT_EQ(again.error(), "update_integrity");
        again = download_update(fs, settings, kVersion, {});
      }
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_TRUE(matches_release_file(fs, folder / kFile, entry));
    });
  }
  std::filesystem::remove_all(server_folder);
}

}  // namespace
}  // namespace ondrix::updates::testing
