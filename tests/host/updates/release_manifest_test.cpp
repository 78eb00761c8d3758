/*
 * Checks the steps of an update that need no server: reading a version, verifying a manifest
 * envelope, and selecting the package for the running platform. Payloads come from payload_for,
 * with one thing changed per case, and are signed with a key shared by the suite when the
 * signature matters. The tests compare error codes, so they also fix which check answers for which
 * fault.
 */
#include "updates/release_manifest.h"
#include "updates/version.h"

#include "support/release_fixture.h"

namespace ondrix::updates::testing {
namespace {

const std::string kOrigin = "https://releases.example.test";

// The changes are laid over the platform entry only, not the payload around it. Passing a version
// of 0.13.1 with "0.13.0" therefore gives an entry that disagrees with its own manifest.
json payload_for(const std::string& version, json entry_changes = json::object()) {
  json entry = {{"version", version},
                {"url", kOrigin + "/official-releases/" + version + "/Ondrix-" + version + "-Linux-x64.run"},
                {"fileName", "Ondrix-" + version + "-Linux-x64.run"},
                {"bytes", 5000},
                {"sha256", std::string(64, 'a')}};
  entry.update(entry_changes);
  return {{"purpose", "ondrix-official-release-v1"}, {"channel", "stable"}, {"version", version},
          {"businessSchema", 9},                     {"syncProtocol", 1},   {"linux", entry}};
}

ReleaseSettings settings_with(const std::string& key_der) {
  return {.origin = kOrigin, .public_key_der = key_der, .running_version = "0.12.4", .platform = "linux"};
}

class ReleaseManifestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RSA keys are slow to make, so the suite makes them once; the tests only read them.
    key_ = new SigningKey(SigningKey::generate(3072));
    small_key_ = new SigningKey(SigningKey::generate(1024));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete small_key_;
  }
  static SigningKey* key_;
  static SigningKey* small_key_;
};
SigningKey* ReleaseManifestTest::key_ = nullptr;
SigningKey* ReleaseManifestTest::small_key_ = nullptr;

TEST(Version, ReadsThreeNumbersAndNothingElse) {
  EXPECT_EQ(parse_version("0.12.4"), (Version{0, 12, 4}));
  EXPECT_EQ(parse_version("0.12.10"), (Version{0, 12, 10}));
  // Five digits are the most a number may have: 99999 is read here, while 123456 is refused below.
  EXPECT_EQ(parse_version("99999.0.0"), (Version{99999, 0, 0}));
  for (const char* bad : {"01.0.0", "1.0", "1.0.0.0", "123456.0.0", "1..0", "1.0.-1", "1.0.0 ", "", "a.b.c", "1.0.0."}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  // Compared as text, "0.12.10" would come before "0.12.4", because '1' is less than '4'.
  EXPECT_GT(*parse_version("0.12.10"), *parse_version("0.12.4"));
  EXPECT_GT(*parse_version("0.13.0"), *parse_version("0.12.99"));
}

TEST_F(ReleaseManifestTest, AGoodManifestVerifiesAndAChangedByteDoesNot) {
  const std::string bytes = payload_for("0.13.0").dump();
  UpdateStep<json> verified = verify_release_manifest(key_->envelope(bytes), key_->public_der);
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_EQ(verified.value()["version"], "0.13.0");

  std::string changed = bytes;
  // Turns one 0.13.0 into 1.13.0. The payload keeps its length and is still valid JSON, so the
  // refusal has to come from the signature and not from parsing.
  changed[changed.find("0.13.0")] = '1';
  json tampered = key_->envelope(bytes);
  tampered["payload"] = base64_encode(changed);
  EXPECT_EQ(verify_release_manifest(tampered, key_->public_der).error(), "update_signature");
  // A key below 2048 bits is never trusted, even for its own signature.
  EXPECT_EQ(verify_release_manifest(small_key_->envelope(bytes), small_key_->public_der).error(), "update_signature");
  // Another key's signature fails.
  EXPECT_EQ(verify_release_manifest(small_key_->envelope(bytes), key_->public_der).error(), "update_signature");
}

TEST_F(ReleaseManifestTest, EnvelopeAndPayloadRefusalsCarryTheirCodes) {
  const std::string good = payload_for("0.13.0").dump();
  // Replaces a member after signing, so the envelope keeps a signature made for the good payload.
  auto with = [&](const char* key, json value) {
    json envelope = key_->envelope(good);
    envelope[key] = value;
    return envelope;
  };
  // Changes the payload before signing, so the signature holds and the refusal must come from what
  // the payload says.
  auto signed_payload = [&](json changes) {
    json payload = payload_for("0.13.0");
    payload.update(changes);
    return key_->envelope(payload.dump());
  };
  // The codes divide at the signature: a fault in the envelope answers update_signature, and a
  // fault inside a payload whose signature holds answers update_invalid. The text "e30" is refused
  // because three characters do not fill a Base64 group of four.
  const struct {
    const char* name;
    json envelope;
    const char* code;
  } cases[] = {
      {"format 1.0 as a fraction", with("format", 1.0), "update_signature"},
      {"format as the text 1", with("format", "1"), "update_signature"},
      {"format 2", with("format", 2), "update_signature"},
      {"no payload", [&] { json e = key_->envelope(good); e.erase("payload"); return e; }(), "update_signature"},
      {"payload past 350,000 characters", with("payload", std::string(350004, 'A')), "update_signature"},
      {"payload that is not Base64", with("payload", "e30"), "update_signature"},
      {"signature that is not Base64", with("signature", "%%%%"), "update_signature"},
      {"signature missing", [&] { json e = key_->envelope(good); e.erase("signature"); return e; }(), "update_signature"},
      {"not an object", json::array(), "update_signature"},
      {"a signed payload that is not JSON", key_->envelope("{not json"), "update_invalid"},
      {"the beta channel", signed_payload({{"channel", "beta"}}), "update_invalid"},
      {"another purpose", signed_payload({{"purpose", "ondrix-official-release-v2"}}), "update_invalid"},
      {"a version of two numbers", signed_payload({{"version", "1.0"}}), "update_invalid"},
      {"a negative schema", signed_payload({{"businessSchema", -1}}), "update_invalid"},
      {"a fractional protocol", signed_payload({{"syncProtocol", 1.5}}), "update_invalid"},
  };
  for (const auto& c : cases) {
    UpdateStep<json> verified = verify_release_manifest(c.envelope, key_->public_der);
    EXPECT_FALSE(verified.ok()) << c.name;
    // The error is read only after a refusal, so a case wrongly accepted is reported by name and
    // the loop goes on to the others.
    if (!verified.ok()) {
      EXPECT_EQ(verified.error(), c.code) << c.name;
    }
  }
  // 350,000 characters are still read as Base64 (and then fail their signature).
  std::string longest = base64_encode(std::string(262500, ' '));
  // Base64 turns 3 bytes into 4 characters: 262,500 bytes are 87,500 groups, which is exactly
  // 350,000 characters with no padding.
  EXPECT_EQ(longest.size(), 350000u);
  EXPECT_EQ(verify_release_manifest(with("payload", longest), key_->public_der).error(), "update_signature");
}

TEST_F(ReleaseManifestTest, SelectionTakesOnlyTheOfficialNewerPackageOfThisPlatform) {
  const ReleaseSettings settings = settings_with(key_->public_der);
  const std::string version = "0.13.0";
  const std::string file = "Ondrix-0.13.0-Linux-x64.run";
  // Selection takes a bare payload, so nothing is signed here. A wrong address or file name
  // answers update_source, a malformed digest or size update_invalid, and update_not_newer covers
  // an entry that is missing, not newer, or of another version than its manifest.
  const struct {
    const char* name;
    json payload;
    const char* code;
  } cases[] = {
      {"another host", payload_for(version, {{"url", "https://mirror.example.test/official-releases/0.13.0/" + file}}), "update_source"},
      {"another version folder", payload_for(version, {{"url", kOrigin + "/official-releases/0.12.9/" + file}}), "update_source"},
      {"another file name", payload_for(version, {{"fileName", "Ondrix-0.13.0-Windows-x64.exe"}}), "update_source"},
      {"a url that is not text", payload_for(version, {{"url", 5}}), "update_source"},
      {"a digest of 63 digits", payload_for(version, {{"sha256", std::string(63, 'a')}}), "update_invalid"},
      {"a digest that is not hexadecimal", payload_for(version, {{"sha256", std::string(64, 'g')}}), "update_invalid"},
      {"no bytes", payload_for(version, {{"bytes", 0}}), "update_invalid"},
      {"bytes past the limit", payload_for(version, {{"bytes", 209715201}}), "update_invalid"},
      {"bytes as text", payload_for(version, {{"bytes", "5000"}}), "update_invalid"},
      {"an entry of another version", payload_for(version, {{"version", "0.13.1"}}), "update_not_newer"},
      {"the running version", payload_for("0.12.4"), "update_not_newer"},
      {"an older version", payload_for("0.12.3"), "update_not_newer"},
      {"no entry for this platform", [&] { json p = payload_for(version); p.erase("linux"); return p; }(), "update_not_newer"},
  };
  for (const auto& c : cases) {
    UpdateStep<json> selected = select_release(c.payload, settings);
    EXPECT_FALSE(selected.ok()) << c.name;
    if (!selected.ok()) {
      EXPECT_EQ(selected.error(), c.code) << c.name;
    }
  }
  EXPECT_TRUE(select_release(payload_for("0.12.10"), settings).ok()) << "numbers, not text";
  // Capitals are valid hexadecimal digits too, so this digest passes.
  EXPECT_TRUE(select_release(payload_for(version, {{"sha256", std::string(64, 'A')}}), settings).ok());
  // The limit itself is allowed: 200 * 1024 * 1024 is 209,715,200 bytes, and the case above with
  // one byte more is refused.
  EXPECT_TRUE(select_release(payload_for(version, {{"bytes", 209715200}}), settings).ok());

  ReleaseSettings elsewhere = settings;
  // The payload has no android entry either, yet the code differs from the missing linux entry
  // above: a platform that is not served is told apart from one without a release.
  elsewhere.platform = "android";
  EXPECT_EQ(select_release(payload_for(version), elsewhere).error(), "update_platform");
}

}  // namespace
}  // namespace ondrix::updates::testing
