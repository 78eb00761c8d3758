/*
 * Tests the code that hides costs. CostAccess combines the role in the cached connect status, a
 * lock file with a salted hash, and an unlocked flag held in memory; command changes the lock,
 * apply filters a snapshot for display and guard gives a refusal text while costs are hidden. The
 * fixture supplies the clock, and a new CostAccess over the same folder stands for a program
 * restart, which loses the unlocked state but keeps the code.
 */
#include "lib/connect/connect_status.h"
#include "cost_access/cost_access.h"
#include "cost_access/pin_hash.h"
#include "lib/base/base64.h"
#include "lib/files/local_json.h"
#include "support/local_folder_fixture.h"

namespace ondrix::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The three states open to an allowed role: no code set, code set and locked, code set and
// unlocked. A refused role without a code gives the fourth pair, false and false.
const json kOpen = {{"allowed", true}, {"configured", false}};
const json kHidden = {{"allowed", false}, {"configured", true}};
const json kShown = {{"allowed", true}, {"configured", true}};

class CostAccessTest : public LocalFolderTest {
 protected:
  // Time moves only when a test adds to this member. The clock passed in fresh() reads it through
  // the captured this, so a CostAccess must not be used after the fixture is gone.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};

  std::unique_ptr<CostAccess> fresh() {
    return std::make_unique<CostAccess>(posix_file_system(), [this] { return now; }, read_connect_status);
  }

  void connect(const json& status) { put("connect.status.json", status.dump()); }
  json lock_file() const { return json::parse(bytes_of(in_folder(kCostAccessFile)).value()); }

  // A failed ASSERT leaves only this helper, not the calling test; it is there so that value() is
  // not read from a failed outcome.
  static void expect_answer(const Outcome& outcome, const json& expected) {
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), expected);
  }
  static void expect_refusal(const Outcome& outcome, const std::string& text) {
    ASSERT_FALSE(outcome.ok()) << outcome.value().dump();
    EXPECT_EQ(outcome.error(), text);
  }

  std::unique_ptr<CostAccess> access = fresh();
};

TEST_F(CostAccessTest, TheRoleRuleReadsTheCachedConnectStatus) {
  struct Row {
    const char* name;
    // An absent file and a damaged one differ: without a file costs are open, while a cache that
    // cannot be parsed closes them.
    std::optional<std::string> cache;  // the bytes of "connect.status.json"
    json status;
  };
  const Row rows[] = {
      {"no team account", std::nullopt, kOpen},
      {"owner", R"({"memberActive":true,"role":"owner"})", kOpen},
      {"admin", R"({"memberActive":true,"role":"admin"})", kOpen},
      {"accountant", R"({"memberActive":true,"role":"accountant"})", kOpen},
      {"sales", R"({"memberActive":true,"role":"sales"})", {{"allowed", false}, {"configured", false}}},
      {"inactive owner", R"({"memberActive":false,"role":"owner"})", {{"allowed", false}, {"configured", false}}},
      {"active as text", R"({"memberActive":"true","role":"owner"})", {{"allowed", false}, {"configured", false}}},
      {"role in capitals", R"({"memberActive":true,"role":"Owner"})", {{"allowed", false}, {"configured", false}}},
      {"not an object", R"(["owner"])", {{"allowed", false}, {"configured", false}}},
      {"unreadable cache", "{", {{"allowed", false}, {"configured", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's file, which a row without a cache would otherwise read. The same
    // CostAccess serves all rows, so the role has to be read again at each command.
    std::filesystem::remove(in_folder("connect.status.json"));
    if (row.cache) put("connect.status.json", *row.cache);
    expect_answer(access->command("status", ""), row.status);
  }
}

TEST_F(CostAccessTest, ARoleThatMayNotSeeCostsCannotChangeTheLock) {
  connect({{"memberActive", true}, {"role", "sales"}});
  // "Lock" is not a known operation, yet it gets the role message: the role is checked before the
  // operation's name.
  for (const char* operation : {"configure", "unlock", "lock", "Lock"}) {
    expect_refusal(access->command(operation, "123456"), "Votre rôle ne permet pas l’accès aux coûts");
  }
  EXPECT_FALSE(std::filesystem::exists(in_folder(kCostAccessFile)));

  // With a damaged cache status simply answers not allowed, but a command that would change the
  // lock reports the read error instead of blaming the role.
  put("connect.status.json", "{");
  Outcome refused = access->command("configure", "123456");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Donnée locale illisible : ")) << refused.error();
}

TEST_F(CostAccessTest, ConfigureStoresASaltedHashAndUnlocksUntilTheProgramRestarts) {
  expect_refusal(access->command("configure", "12345"), "Le code doit contenir entre 6 et 128 caractères");
  expect_refusal(access->command("configure", std::string(129, 'x')), "Le code doit contenir entre 6 et 128 caractères");
  EXPECT_FALSE(std::filesystem::exists(in_folder(kCostAccessFile)));

  // Six characters, eight bytes: the length counts characters.
  expect_answer(access->command("configure", "crème é"), kShown);
  const json file = lock_file();
  EXPECT_EQ(file.size(), 3u);
  EXPECT_EQ(file["version"], 1);
  std::optional<std::string> salt = base64_decode(file["salt"].get<std::string>());
  std::optional<std::string> hash = base64_decode(file["hash"].get<std::string>());
  ASSERT_TRUE(salt && hash);
  EXPECT_EQ(salt->size(), 32u);
  // The hash is derived again from the stored salt, which shows that the file alone is enough to
  // verify a code later.
  EXPECT_TRUE(same_hash(*hash, derive_pin_hash("crème é", *salt)));
  EXPECT_EQ(bytes_of(in_folder(kCostAccessFile))->find("crème"), std::string::npos);

  // A second configuration draws a new salt.
  expect_answer(access->command("configure", std::string(128, 'x')), kShown);
  // This second configure needs no unlock because the first one left the costs unlocked.
  EXPECT_NE(lock_file()["salt"], file["salt"]);

  std::unique_ptr<CostAccess> restarted = fresh();
  expect_answer(restarted->command("status", ""), kHidden);
  // "abcdef" has an accepted length, so the refusal comes from the locked state alone. Without
  // this rule a restart would let anyone replace the code.
  expect_refusal(restarted->command("configure", "abcdef"), "Déverrouillez avant de changer le code");
  expect_answer(restarted->command("unlock", std::string(128, 'x')), kShown);
  expect_answer(restarted->command("lock", ""), kHidden);
}

// A fixed input and output pin the derivation. The lock file records no iteration count, so a
// different count applied to existing files would make correct codes fail.
TEST_F(CostAccessTest, TheHashIsPbkdf2HmacSha256Over120000Iterations) {
  std::string salt(32, '\0');
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<char>(i);
  EXPECT_EQ(base64_encode(salt), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  const PinHash hash = derive_pin_hash("Crème6", salt);
  std::string hex;
  // Appends two hex digits per byte, high half first: 0xe3 gives 14 and 3, so "e3". The comma
  // keeps both appends in the loop body.
  for (std::uint8_t b : hash) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "e3d47ccaed99b524e16f4ab5975bec9de0ec7eb84bd81cb65afcb6352dc08b4f");
}

TEST_F(CostAccessTest, AfterFiveFailuresOneAttemptAMinute) {
  ASSERT_TRUE(access->command("configure", "secret-42").ok());
  // Configuring left the costs unlocked; the new instance starts locked with no failures counted.
  access = fresh();
  // The failures fall at seconds 0 to 4 and the clock then stands at 5, one second past the last.
  // Adding 58 gives 59 seconds, still blocked even for the right code; one more makes 60, and an
  // attempt is let through.
  for (int i = 0; i < 5; ++i) {
    expect_refusal(access->command("unlock", "wrong-code"), "Code incorrect");
    now += 1s;
  }
  now += 58s;  // 59 whole seconds after the fifth failure
  expect_refusal(access->command("unlock", "secret-42"), "Trop de tentatives. Réessayez dans une minute.");
  now += 1s;
  expect_refusal(access->command("unlock", "wrong-code"), "Code incorrect");  // restarts the minute
  // Counted from the wrong attempt just above. The attempts refused for being too early do not
  // restart the minute, or the one a second later would be refused as well.
  now += 59s;
  expect_refusal(access->command("unlock", "secret-42"), "Trop de tentatives. Réessayez dans une minute.");
  now += 1s;
  expect_answer(access->command("unlock", "secret-42"), kShown);

  // A success forgets the failures.
  ASSERT_TRUE(access->command("lock", "").ok());
  // No time passes between this failure and the next unlock, so a failure count that had survived
  // the success would block it.
  expect_refusal(access->command("unlock", "wrong-code"), "Code incorrect");
  expect_answer(access->command("unlock", "secret-42"), kShown);
}

TEST_F(CostAccessTest, UnlockReadsOnlyAValidLockFile) {
  expect_refusal(access->command("unlock", "secret-42"), "Aucun code configuré");

  const std::string salt = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  struct Row {
    const char* name;
    json file;
    const char* refusal;
  };
  // Where the salt is at fault the hash is a well-formed 32-byte value, so the row tests one
  // defect. A hash that decodes but has the wrong length is treated as a mismatch, not as an
  // invalid file.
  const Row rows[] = {
      {"hash not Base64", {{"version", 1}, {"salt", salt}, {"hash", "not base64!"}}, "Protection invalide"},
      {"hash unpadded", {{"version", 1}, {"salt", salt}, {"hash", "AAEC AwQ"}}, "Protection invalide"},
      {"salt missing", {{"version", 1}, {"hash", salt}}, "Protection invalide"},
      {"salt a number", {{"version", 1}, {"salt", 7}, {"hash", salt}}, "Protection invalide"},
      {"not an object", json::array({salt, salt}), "Protection invalide"},
      // 31 bytes never match, whatever the code.
      {"hash of 31 bytes", {{"version", 1}, {"salt", salt}, {"hash", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="}},
       "Code incorrect"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new instance per row keeps failed attempts from adding up towards the one-minute limit.
    access = fresh();
    put(kCostAccessFile, row.file.dump());
    expect_refusal(access->command("unlock", "secret-42"), row.refusal);
  }

  // Here status fails outright, unlike with a damaged connect cache: an unreadable lock file must
  // not pass for one that was never configured.
  put(kCostAccessFile, "{");
  Outcome damaged = access->command("status", "");
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().starts_with("Donnée locale illisible : ")) << damaged.error();
}

TEST_F(CostAccessTest, AnUnknownOperationIsRefusedOnlyForAnAllowedRole) {
  expect_refusal(access->command("Lock", ""), "Action de confidentialité inconnue");
  expect_refusal(access->command("", ""), "Action de confidentialité inconnue");
  // "lock" without a code changes the flag but not what the page sees.
  expect_answer(access->command("lock", ""), kOpen);
}

TEST_F(CostAccessTest, TheViewAndTheGuardFollowTheStatus) {
  const json snapshot = {{"products", {{{"uuid", "p1"}, {"name", "Vis"}, {"purchasePrice", 2}, {"economics", {{"a", 1}}}}}},
                         {"supplierInvoices", json::array()}};
  Fallible<json> open = access->apply(snapshot);
  ASSERT_TRUE(open.ok());
  json expected = snapshot;
  expected["costAccess"] = kOpen;
  EXPECT_EQ(open.value(), expected);
  EXPECT_FALSE(access->guard());

  ASSERT_TRUE(access->command("configure", "secret-42").ok());
  // Needed because configure leaves the costs unlocked, and apply would then hide nothing.
  ASSERT_TRUE(access->command("lock", "").ok());
  Fallible<json> hidden = access->apply(snapshot);
  ASSERT_TRUE(hidden.ok());
  // The product loses purchasePrice and economics but keeps its uuid and name, while
  // supplierInvoices disappears as a key, not just its contents.
  EXPECT_EQ(hidden.value(), json({{"products", {{{"uuid", "p1"}, {"name", "Vis"}}}}, {"costAccess", kHidden}}));
  EXPECT_EQ(access->guard(), "Accès aux coûts protégé. Déverrouillez avec un utilisateur habilité.");
}

}  // namespace
}  // namespace ondrix::testing
