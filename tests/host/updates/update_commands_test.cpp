/*
 * Runs the check, download and install commands against a local HTTPS server and real files. The
 * tests share one signing key and one server, while SetUp gives each a fresh data home, clears the
 * server's rules and request log, and publishes a 5000-byte package again. A download leaves the
 * package and its pending manifest in the updates folder, and the install tests alter one or the
 * other to see it refused. Progress and the request to exit come back through UpdateHooks.
 */
#include "updates/update_commands.h"

#include "lib/files/local_json.h"
#include "support/faulty_file_system.h"
#include "support/release_fixture.h"
#include "updates/update_files.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ondrix::updates::testing {
namespace {

const std::string kVersion = "0.13.0";
// Repeats the version, as partial() does below, so a change of kVersion must be made in all three
// places.
const std::string kFile = "Ondrix-0.13.0-Linux-x64.run";

// A shell script that creates installer-ran in HOME, which shows that it ran, followed by comment
// lines up to the wanted size. The size must be at least 36, the length of the two lines that do
// the work.
std::string package_bytes(std::size_t size) {
  std::string bytes = "#!/bin/sh\n: > \"$HOME/installer-ran\"\n";
  while (bytes.size() < size) bytes += "# padding of the test package, line by line\n";
  // Cutting to one byte less leaves room for the final newline, so the result has exactly the size
  // asked for.
  bytes.resize(size - 1);
  return bytes + "\n";
}

class UpdateCommandsTest : public ondrix::testing::LocalFolderTest {
 protected:
  static void SetUpTestSuite() {
    key_ = new SigningKey(SigningKey::generate(3072));
    char pattern[] = "/tmp/ondrix-release-XXXXXX";
    server_folder_ = new std::filesystem::path(::mkdtemp(pattern));
    server_ = new ReleaseServer(*server_folder_);
  }
  static void TearDownTestSuite() {
    // The server stops before the folder it serves from is removed.
    delete server_;
    std::filesystem::remove_all(*server_folder_);
    delete server_folder_;
    delete key_;
  }

  void SetUp() override {
    // Must come first, since it sets folder_, on which the paths below depend.
    LocalFolderTest::SetUp();
    // Rules and log outlive a test because the server is shared; without these resets, one test's
    // faults would reach the next.
    server_->behave(json::object());
    server_->forget_requests();
    settings_ = {.origin = server_->origin(), .public_key_der = key_->public_der, .ca_file = server_->authority(),
                 .ca_path = "", .running_version = "0.12.4", .platform = "linux",
                 .connect_timeout = std::chrono::seconds(5), .request_timeout = std::chrono::seconds(20)};
    publish(package_bytes(5000));
  }

  // Publishes a package and its signed manifest on the release server.
  void publish(const std::string& bytes, json entry_changes = json::object()) {
    // Kept so that tests can compare what arrived with what was published. The entry changes touch
    // only the manifest, so the two can be made to disagree.
    package_ = bytes;
    json entry = {{"version", kVersion},
                  {"url", server_->origin() + "/official-releases/" + kVersion + "/" + kFile},
                  {"fileName", kFile},
                  {"bytes", bytes.size()},
                  {"sha256", sha256_hex(bytes)}};
    entry.update(entry_changes);
    json payload = {{"purpose", "ondrix-official-release-v1"}, {"channel", "stable"}, {"version", kVersion},
                    {"businessSchema", 9}, {"syncProtocol", 2}, {"notes", {{"fr", {"Corrections"}}}}, {"linux", entry}};
    server_->put("/official-releases/stable.json", key_->envelope(payload.dump()).dump());
    server_->put("/official-releases/" + kVersion + "/" + kFile, bytes);
  }

  std::filesystem::path folder() const { return folder_ / kUpdatesFolder; }
  std::filesystem::path package() const { return folder() / kFile; }
  std::filesystem::path partial() const { return folder() / "Ondrix-0.13.0-Linux-x64.partial"; }

  Outcome download(std::vector<std::uint64_t>* progress = nullptr) {
    UpdateHooks hooks;
    // The bound is checked on every call, even when the caller collects no progress.
    hooks.progress = [progress](std::uint64_t done, std::uint64_t total) {
      EXPECT_LE(done, total);
      if (progress) progress->push_back(done);
    };
    return download_update(posix_file_system(), settings_, kVersion, hooks);
  }

  static SigningKey* key_;
  static std::filesystem::path* server_folder_;
  static ReleaseServer* server_;
  ReleaseSettings settings_;
  std::string package_;
};
SigningKey* UpdateCommandsTest::key_ = nullptr;
std::filesystem::path* UpdateCommandsTest::server_folder_ = nullptr;
ReleaseServer* UpdateCommandsTest::server_ = nullptr;

TEST_F(UpdateCommandsTest, CheckTellsANewerReleaseAndWhetherItsPackageIsAlreadyHere) {
  Outcome checked = check_update(posix_file_system(), settings_);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.value(), json({{"available", true}, {"channel", "site"}, {"version", kVersion},
                                   {"currentVersion", "0.12.4"}, {"notes", {{"fr", {"Corrections"}}}},
                                   {"bytes", 5000}, {"ready", false}, {"syncProtocol", 2}}));
  // Put there by hand, without a download: ready depends on the file in the folder matching the
  // manifest.
  write_file(package(), package_);
  server_->forget_requests();
  EXPECT_EQ(check_update(posix_file_system(), settings_).value()["ready"], true);
  // A log line holds the path, a space and the range asked for, so the space before the newline
  // means that no range was sent.
  EXPECT_EQ(server_->requests(), "/official-releases/stable.json \n") << "nothing but the manifest is fetched";

  // With nothing newer to offer, the answer leaves out the version, notes and size of the release.
  settings_.running_version = kVersion;
  EXPECT_EQ(check_update(posix_file_system(), settings_).value(),
            json({{"available", false}, {"channel", "site"}, {"currentVersion", kVersion}}));
}

TEST_F(UpdateCommandsTest, TransportFailuresAndOversizedManifestsAnswerTheirCodes) {
  server_->behave({{"/official-releases/stable.json", {{"status", 503}}}});
  EXPECT_EQ(check_update(posix_file_system(), settings_).error(), "update_network");
  // A redirect counts as a failure even when it stays on the same origin.
  server_->behave({{"/official-releases/stable.json", {{"redirect", server_->origin() + "/elsewhere.json"}}}});
  EXPECT_EQ(check_update(posix_file_system(), settings_).error(), "update_network");
  server_->behave(json::object());

  ReleaseSettings untrusted = settings_;
  // The system's authorities do not include the one made for this test, so the server's
  // certificate cannot be verified.
  untrusted.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  EXPECT_EQ(check_update(posix_file_system(), untrusted).error(), "update_network") << "an authority not trusted";
  ReleaseSettings plain = settings_;
  plain.origin = "http://127.0.0.1:1";
  EXPECT_EQ(check_update(posix_file_system(), plain).error(), "update_network");

  // 400,000 bytes are read; one more is refused.
  json envelope = json::parse(read_file(server_->www() / "official-releases/stable.json"));
  std::string text = envelope.dump();
  // The member goes in before the closing brace. Its fixed characters, eight before the spaces and
  // one quote after them, are the 9 taken off, so the text is exactly 400,000 long. The signature
  // covers only the payload, so the padding does not break it.
  text.insert(text.size() - 1, ",\"pad\":\"" + std::string(400000 - text.size() - 9, ' ') + "\"");
  ASSERT_EQ(text.size(), 400000u);
  server_->put("/official-releases/stable.json", text);
  EXPECT_TRUE(check_update(posix_file_system(), settings_).ok());
  // Two from the end is just before the closing quote, so the space lands inside the padding and
  // the JSON stays valid; only the size is now wrong.
  text.insert(text.size() - 2, " ");
  server_->put("/official-releases/stable.json", text);
  EXPECT_EQ(check_update(posix_file_system(), settings_).error(), "update_invalid");
}

TEST_F(UpdateCommandsTest, ADownloadProvesThePackageReportsProgressAndKeepsTheManifest) {
  std::vector<std::uint64_t> progress;
  Outcome done = download(&progress);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done.value(), json({{"ready", true}, {"version", kVersion}}));
  EXPECT_EQ(read_file(package()), package_);
  EXPECT_FALSE(std::filesystem::exists(partial()));
  ASSERT_FALSE(progress.empty());
  // The first report comes before any byte has arrived, the last when the package is whole.
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_EQ(progress.back(), 5000u);
  json pending = json::parse(read_file(folder() / kPendingFile));
  // Both sides are parsed first, so the order and spacing of the members do not matter.
  EXPECT_EQ(pending, json::parse(read_file(server_->www() / "official-releases/stable.json")));
  struct stat info {};
  ASSERT_EQ(::stat(package().c_str(), &info), 0);
  // The mask 0111 covers the execute bits of owner, group and others.
  EXPECT_EQ(info.st_mode & 0111, 0u) << "not executable before it is proved at installation";

  server_->forget_requests();
  EXPECT_TRUE(download().ok());
  EXPECT_EQ(server_->requests(), "/official-releases/stable.json \n") << "a package that matches is reused";
}

TEST_F(UpdateCommandsTest, AnInterruptedDownloadResumesFromItsPartialFile) {
  write_file(partial(), package_.substr(0, 1000));
  std::vector<std::uint64_t> progress;
  ASSERT_TRUE(download(&progress).ok());
  EXPECT_NE(server_->requests().find(kFile + " bytes=1000-"), std::string::npos) << server_->requests();
  // Progress counts from the start of the package, not of this transfer, so a resumed download
  // begins at 1000.
  EXPECT_EQ(progress.front(), 1000u);
  EXPECT_EQ(read_file(package()), package_);

  // A short body leaves the partial, and the next call resumes where it ended.
  std::filesystem::remove(package());
  write_file(partial(), package_.substr(0, 1000));
  const std::string path = "/official-releases/" + kVersion + "/" + kFile;
  server_->behave({{path, {{"cut", 2000}}}});
  EXPECT_EQ(download().error(), "update_network");
  // The 1000 bytes already held and the 2000 sent before the cut make 3000, which is where the
  // next request starts.
  EXPECT_EQ(read_file(partial()), package_.substr(0, 3000));
  server_->behave(json::object());
  server_->forget_requests();
  ASSERT_TRUE(download().ok());
  EXPECT_NE(server_->requests().find("bytes=3000-"), std::string::npos);
  EXPECT_EQ(read_file(package()), package_);
}

TEST_F(UpdateCommandsTest, AnswersThatDoNotFitThePackageAreRefused) {
  const std::string path = "/official-releases/" + kVersion + "/" + kFile;
  // With 1000 of 5000 bytes held, the right answer is the remaining 4000. A wrong range or stated
  // length shows before any byte is written, so the partial is kept for another try; surplus bytes
  // show only as the body arrives, and then the partial is dropped.
  const struct {
    const char* name;
    json rule;
    bool partial_kept;
  } cases[] = {
      {"a range of the whole file", {{"range", "bytes 0-4999/5000"}}, true},
      {"a stated length one byte short", {{"length", 3999}}, true},
      {"more bytes than the package", {{"extra", 10}}, false},
  };
  for (const auto& c : cases) {
    // A finished package would be reused without a request, so each case removes it and starts
    // from the same partial.
    std::filesystem::remove(package());
    write_file(partial(), package_.substr(0, 1000));
    server_->behave({{path, c.rule}});
    EXPECT_EQ(download().error(), "update_integrity") << c.name;
    EXPECT_EQ(std::filesystem::exists(partial()), c.partial_kept) << c.name;
    if (c.partial_kept) {
      EXPECT_EQ(read_file(partial()), package_.substr(0, 1000)) << c.name << ": nothing was written";
    }
    EXPECT_FALSE(std::filesystem::exists(package())) << c.name;
  }

  // A server that ignores the range sends the whole file again, which is taken from byte 0.
  server_->behave({{path, {{"ignoreRange", true}}}});
  // These bytes are not the start of the package, so the final comparison holds only if they are
  // replaced, not added to.
  write_file(partial(), "garbage of the same length...");
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(read_file(package()), package_);
}

TEST_F(UpdateCommandsTest, ACompletePartialIsUsedOrDroppedByItsDigest) {
  // All 5000 bytes are already here, so the digest alone decides and there is nothing left to
  // request.
  write_file(partial(), package_);
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(server_->requests().find(kFile), std::string::npos) << "no package request";
  EXPECT_EQ(read_file(package()), package_);

  std::filesystem::remove(package());
  std::string wrong = package_;
  // The size is still right, so only the digest can tell that this partial is wrong.
  wrong[100] = '!';
  write_file(partial(), wrong);
  server_->forget_requests();
  ASSERT_TRUE(download().ok());
  EXPECT_NE(server_->requests().find(kFile + " \n"), std::string::npos) << "restarted from byte 0";

  std::filesystem::remove(package());
  // Longer than the size in the manifest, so it cannot be a beginning of the package to resume
  // from.
  write_file(partial(), package_ + "longer");
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(read_file(package()), package_);
}

// The manifest may write its digest in capitals: the file check compares
// lower-case forms, so the right bytes still match.
TEST_F(UpdateCommandsTest, ADigestInCapitalsStillNamesItsBytes) {
  std::string upper = sha256_hex(package_);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish(package_, {{"sha256", upper}});
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(check_update(posix_file_system(), settings_).value()["ready"], true);
}

TEST_F(UpdateCommandsTest, ADownloadRefusesAnotherVersionAndASecondDownloadAtOnce) {
  // The version the caller asks for must be the one the manifest now offers, 0.13.0 here.
  EXPECT_EQ(download_update(posix_file_system(), settings_, "0.12.9", {}).error(), "update_changed");

  const std::string path = "/official-releases/" + kVersion + "/" + kFile;
  publish(package_bytes(3 * 1024 * 1024));
  std::atomic<bool> started{false};
  std::atomic<bool> second_tried{false};
  std::string second;
  UpdateHooks slow;
  // Holds the first download inside its first progress report until the second has been tried, so
  // the two surely overlap whatever the speed of the machine.
  slow.progress = [&](std::uint64_t, std::uint64_t) {
    started = true;
    while (!second_tried) std::this_thread::yield();
  };
  std::thread first([&] { EXPECT_TRUE(download_update(posix_file_system(), settings_, kVersion, slow).ok()); });
  while (!started) std::this_thread::yield();
  second = download_update(posix_file_system(), settings_, kVersion, {}).error();
  // Missing consent is answered first, even while a download is running.
  EXPECT_EQ(install_update(posix_file_system(), settings_, kVersion, false, {}).error(), "update_consent");
  // Must come before the join: the first download waits for this flag, and joining earlier would
  // never return.
  second_tried = true;
  first.join();
  EXPECT_EQ(second, "update_busy");
  EXPECT_TRUE(download().ok()) << "the flag is free again";
}

TEST_F(UpdateCommandsTest, InstallationStartsOnlyTheProvedPackageAndAsksToExit) {
  bool exit_asked = false;
  UpdateHooks hooks;
  hooks.request_exit = [&] { exit_asked = true; };
  // The fourth argument is the user's consent. Without it the answer is update_consent, although
  // nothing has been downloaded either; with it, the next call gets as far as the missing package.
  EXPECT_EQ(install_update(posix_file_system(), settings_, kVersion, false, hooks).error(), "update_consent");
  EXPECT_EQ(install_update(posix_file_system(), settings_, kVersion, true, hooks).error(), "update_download_first");

  ASSERT_TRUE(download().ok());
  EXPECT_EQ(install_update(posix_file_system(), settings_, "0.13.1", true, hooks).error(), "update_changed");
  std::string altered = package_;
  // Index 20 is the slash in $HOME/installer-ran. The size does not change, so the digest has to
  // catch it.
  altered[20] = '#';
  write_file(package(), altered);
  EXPECT_EQ(install_update(posix_file_system(), settings_, kVersion, true, hooks).error(), "update_integrity");
  // None of the refusals so far may have asked the program to exit.
  EXPECT_FALSE(exit_asked);

  write_file(package(), package_);
  const std::filesystem::path marker = home_ / "installer-ran";
  const char* previous = std::getenv("HOME");
  // Copied before setenv runs, because changing the environment may invalidate the pointer from
  // getenv. HOME then names the throwaway home, so the script leaves its marker there.
  std::string saved = previous ? previous : "";
  ::setenv("HOME", home_.c_str(), 1);
  Outcome started = install_update(posix_file_system(), settings_, kVersion, true, hooks);
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value(), json({{"installerStarted", true}}));
  EXPECT_TRUE(exit_asked);
  // The installer is a separate process and may still be running when install_update returns, so
  // the marker is awaited for up to 200 * 10 ms, two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the package ran";

  // A pending manifest that no longer verifies is never used.
  json pending = json::parse(read_file(folder() / kPendingFile));
  // The package on disk is the right one again, so only the manifest's signature can cause this
  // refusal.
  pending["signature"] = base64_encode("not a signature");
  write_file(folder() / kPendingFile, pending.dump());
  EXPECT_EQ(install_update(posix_file_system(), settings_, kVersion, true, hooks).error(), "update_signature");
}

// Outside the signed payload an envelope may carry anything: a member nested
// past what any JSON from outside may be makes the manifest invalid (before,
// writing pending.json recursed through it and ended the program), a shallow
// one is dropped from pending.json, and a pending.json that kept such members
// under an earlier version still installs.
TEST_F(UpdateCommandsTest, OnlyTheSignedMembersOfAManifestAreKept) {
  const std::string published = read_file(server_->www() / "official-releases/stable.json");
  const json signed_envelope = json::parse(published);
  // The brackets take 380,000 characters, which keeps the manifest under the 400,000 limit checked
  // below, so the refusal is for depth and not for size.
  const std::string deep = std::string(190000, '[') + std::string(190000, ']');
  // The last character is the closing brace, dropped and written again after the new member.
  // Joining text avoids calling dump() on so deep a value, which would recurse through every
  // level.
  const std::string hostile = published.substr(0, published.size() - 1) + R"(,"mirror":)" + deep + "}";
  ASSERT_LT(hostile.size(), 400000u);
  server_->put("/official-releases/stable.json", hostile);
  EXPECT_EQ(check_update(posix_file_system(), settings_).error(), "update_invalid");
  EXPECT_EQ(download().error(), "update_invalid");
  // The refusal comes before anything is stored, so no pending manifest is left behind.
  EXPECT_FALSE(std::filesystem::exists(folder() / kPendingFile));

  json extended = signed_envelope;
  extended["mirror"] = {{"region", "tn"}};
  server_->put("/official-releases/stable.json", extended.dump());
  ASSERT_TRUE(download().ok());
  // The unsigned member was accepted on arrival but is not written to disk.
  EXPECT_EQ(json::parse(read_file(folder() / kPendingFile)), signed_envelope);

  // As an earlier version wrote it: the whole envelope, a member 600 deep too.
  json earlier = json::parse(published.substr(0, published.size() - 1) + R"(,"mirror":)" + std::string(600, '[') +
                             std::string(600, ']') + "}");
  // Only the pending manifest is replaced; the package from the download above stays, so the
  // installation depends on whether this older form is accepted.
  write_file(folder() / kPendingFile, earlier.dump());
  bool exit_asked = false;
  UpdateHooks hooks;
  hooks.request_exit = [&] { exit_asked = true; };
  const char* previous = std::getenv("HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("HOME", home_.c_str(), 1);
  Outcome started = install_update(posix_file_system(), settings_, kVersion, true, hooks);
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(exit_asked);
  const std::filesystem::path marker = home_ / "installer-ran";
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the package ran";
}

}  // namespace
}  // namespace ondrix::updates::testing
