/*
 * Drives connect_action against a fake service and checks both its answer and the status file it
 * leaves in the data folder. A test scripts the service's status with control, sends an operation
 * through act, then reads the recorded request with last_request or the stored file with cached.
 * Together the tests pin the cache's rules: the stored status travels with the next status
 * request, an older status or another company's does not replace it, and a failed service call
 * stores nothing. The numbering test also switches the data home, which decides which device is
 * speaking.
 */
#include "lib/connect/connect_action.h"
#include "lib/connect/connect_status.h"
#include "lib/device/device_record.h"
#include "lib/service/service_client.h"
#include "support/fake_service_fixture.h"
#include "support/faulty_file_system.h"

#include <regex>
#include <set>

namespace ondrix::testing {
namespace {

using nlohmann::json;

class ConnectActionTest : public FakeServiceTest {
 protected:
  // Puts an empty override back before the base fixture is torn down, because control still has to
  // reach the service.
  void TearDown() override {
    control("status", json::object());
    FakeServiceTest::TearDown();
  }

  // The file system is a parameter so that a test can make the cache write fail while the service
  // call still goes through.
  Outcome act(const std::string& operation, json data, FileSystem& fs = posix_file_system()) {
    return connect_action(fs, settings(), operation, std::move(data));
  }
  // Asks the service itself for its recorded requests and takes the newest, so call it right after
  // the act under test. It needs a reachable service and at least one recorded request, as neither
  // is checked here.
  static json last_request() {
    Fallible<json> requests = service_post(settings(), "/control/requests", json::object());
    return requests.value().back()["body"];
  }
  // Parses the file directly rather than through read_connect_status, so the reader and the writer
  // are not checked only against each other. The file must exist.
  json cached() const { return json::parse(bytes_of(in_folder(kConnectStatusFile)).value()); }
};

TEST_F(ConnectActionTest, AStatusIsCachedAndReadBackAfterARestart) {
  Outcome none = connect_status(posix_file_system());
  ASSERT_TRUE(none.ok()) << none.error();
  // With no cache file the answer is a success holding JSON null, not an error.
  EXPECT_EQ(none.value(), json(nullptr));

  Outcome first = act("status", {{"companyId", "local-random"}});
  ASSERT_TRUE(first.ok()) << first.error();
  const json status = first.value()["status"];
  // The identity comes from the service's answer, not from the "local-random" id the caller sent.
  EXPECT_EQ(status["companyId"], "cmp-fake-0001");
  EXPECT_EQ(status["role"], "owner");
  EXPECT_EQ(cached(), status);

  // A later run reads the file, not anything held in memory.
  Outcome read_back = connect_status(posix_file_system());
  ASSERT_TRUE(read_back.ok());
  EXPECT_EQ(read_back.value(), status);
  // Here ok() and an empty optional are separate outcomes, a failed read and no stored status, so
  // both are tested before the value is taken.
  Fallible<std::optional<json>> seam = read_connect_status(posix_file_system());
  ASSERT_TRUE(seam.ok() && seam.value());
  EXPECT_EQ(*seam.value(), status);
}

TEST_F(ConnectActionTest, TheRequestIsTheDeviceActionEnvelopeWithThePreviousStatus) {
  ASSERT_TRUE(act("status", {{"companyId", "x"}}).ok());
  // Taken before the second call, which may rewrite the file; the request must carry the status as
  // it stood when that call began.
  const json previous = cached();
  ASSERT_TRUE(act("status", {{"companyId", "x"}, {"previousStatus", "from the page"}}).ok());
  const json request = last_request();
  EXPECT_EQ(request["action"]["kind"], "ondrix-device-action");
  const json payload = request["action"]["payload"];
  // This is the version 4 UUID form: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(payload["actionId"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(payload["action"], "connect");
  EXPECT_EQ(payload["deviceId"], load_device_record(posix_file_system()).value()["id"]);
  EXPECT_TRUE(payload["createdAt"].get<std::string>().ends_with("+00:00"));
  // Twenty-two characters of the URL-safe base64 alphabet are what 16 bytes take without padding:
  // 128 bits at 6 bits a character, rounded up.
  EXPECT_TRUE(std::regex_match(payload["nonce"].get<std::string>(), std::regex("[A-Za-z0-9_-]{22}")));
  EXPECT_EQ(payload["operation"], "status");
  // The page's own "previousStatus" is overwritten by the cached one, while its other fields pass
  // through.
  EXPECT_EQ(payload["data"], json({{"companyId", "x"}, {"previousStatus", previous}}));

  // Only an object gets the stored status; other data travel as they are.
  ASSERT_TRUE(act("status", "x").ok());
  EXPECT_EQ(last_request()["action"]["payload"]["data"], "x");
  ASSERT_TRUE(act("members", json::array()).ok());
  EXPECT_EQ(last_request()["action"]["payload"]["data"], json::array());
}

TEST_F(ConnectActionTest, AnUnknownOperationIsRefusedBeforeAnyRequest) {
  // Operation names are matched exactly: "Status" differs only in case and "number " only by its
  // trailing space, and both are refused.
  for (const char* operation : {"", "Status", "delete", "number "}) {
    Outcome answer = act(operation, json::object());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Action Connect inconnue");
  }
  EXPECT_FALSE(std::filesystem::exists(in_folder(kConnectStatusFile)));
}

// The stored status is from 11:00. One checked at 10:00 loses, so the caller is answered "owner"
// and not "viewer"; another from 11:00 wins, so "accountant" is both answered and stored.
TEST_F(ConnectActionTest, AnOlderStatusGivesWayToTheCachedOneAndAnEqualOneRewritesIt) {
  control("status", {{"checkedAt", "2026-01-01T11:00:00+00:00"}, {"role", "owner"}});
  ASSERT_TRUE(act("status", json::object()).ok());
  const std::string stored = bytes_of(in_folder(kConnectStatusFile)).value();

  control("status", {{"checkedAt", "2026-01-01T10:00:00+00:00"}, {"role", "viewer"}});
  Outcome older = act("status", json::object());
  ASSERT_TRUE(older.ok()) << older.error();
  EXPECT_EQ(older.value()["status"]["role"], "owner");
  // Comparing raw bytes shows that the file was left as it was, not merely that it still parses to
  // the same role.
  EXPECT_EQ(bytes_of(in_folder(kConnectStatusFile)), stored);

  control("status", {{"checkedAt", "2026-01-01T11:00:00+00:00"}, {"role", "accountant"}});
  Outcome equal = act("status", json::object());
  ASSERT_TRUE(equal.ok());
  EXPECT_EQ(equal.value()["status"]["role"], "accountant");
  EXPECT_EQ(cached()["role"], "accountant");
}

TEST_F(ConnectActionTest, AStatusOfAnotherCompanyIsNeverCached) {
  ASSERT_TRUE(act("status", json::object()).ok());
  const std::string stored = bytes_of(in_folder(kConnectStatusFile)).value();
  // The date far in the future makes this status newer than the stored one, so only the company id
  // can keep it out of the cache.
  control("status", {{"companyId", "cmp-intruder"}, {"checkedAt", "2999-01-01T00:00:00+00:00"}});
  Outcome answer = act("status", json::object());
  ASSERT_TRUE(answer.ok());
  // The page sees the other company and refuses it; the cost lock keeps reading ours.
  EXPECT_EQ(answer.value()["status"]["companyId"], "cmp-intruder");
  EXPECT_EQ(bytes_of(in_folder(kConnectStatusFile)), stored);
}

TEST_F(ConnectActionTest, MembersInvitationsAndRolesGoThroughTheService) {
  Outcome invited = act("invite", {{"name", "Karim Trabelsi"}, {"role", "accountant"}});
  ASSERT_TRUE(invited.ok()) << invited.error();
  EXPECT_FALSE(invited.value()["code"].get<std::string>().empty());
  EXPECT_TRUE(invited.value()["expiresAt"].is_string());

  // The update needs a member id, which is looked up by name in the list the service returns after
  // the invitation.
  Outcome members = act("members", json::object());
  ASSERT_TRUE(members.ok());
  std::string karim;
  for (const json& member : members.value()["members"])
    if (member["name"] == "Karim Trabelsi") karim = member["member_id"];
  ASSERT_FALSE(karim.empty());

  ASSERT_TRUE(act("member_update", {{"memberId", karim}, {"role", "sales"}, {"status", "suspended"}}).ok());
  for (const json& member : act("members", json::object()).value()["members"])
    if (member["member_id"] == karim) {
      EXPECT_EQ(member["role"], "sales");
      EXPECT_EQ(member["status"], "suspended");
    }
  Outcome refused = act("member_update", {{"memberId", "m-owner"}, {"role", "viewer"}, {"status", "active"}});
  ASSERT_FALSE(refused.ok());
  // A refusal by the service arrives as JSON text with a code, unlike the plain sentence given for
  // an unknown operation.
  EXPECT_EQ(json::parse(refused.error())["code"], "forbidden");
}

// One process plays two devices by alternating XDG_DATA_HOME: even turns use the first folder and
// odd turns the second, each with its own device record. The variable belongs to the whole
// process, so it is put back after the loop.
TEST_F(ConnectActionTest, TwoDevicesNumberingThroughTheServiceGetDistinctNumbers) {
  const std::string first_home = home_;
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
  char pattern[] = "/tmp/ondrix-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string second_home = pattern;

  std::set<std::string> ids;
  std::set<int> numbers;
  std::set<std::string> devices;
  for (int i = 0; i < 6; ++i) {
    ::setenv("XDG_DATA_HOME", (i % 2 ? second_home : first_home).c_str(), 1);
    // The turn makes the uuid distinct within this test, and the fixture folder's name sets it
    // apart from runs in other folders.
    const std::string uuid = "receipt-" + std::to_string(i) + "-" + home_.filename().string();
    Outcome answer = act("number", {{"uuid", uuid}, {"type", "receipt"}, {"contentHash", "h"}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    const json numbering = answer.value()["numbering"];
    EXPECT_EQ(numbering["uuid"], uuid);
    ids.insert(numbering["id"]);
    numbers.insert(numbering["number"].get<int>());
    devices.insert(last_request()["action"]["payload"]["deviceId"]);
  }
  ::setenv("XDG_DATA_HOME", first_home.c_str(), 1);
  std::filesystem::remove_all(second_home);
  // Six turns give three calls from each folder: two device ids, yet six different numbering ids
  // and six different numbers.
  EXPECT_EQ(devices.size(), 2u);
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(numbers.size(), 6u);
}

TEST_F(ConnectActionTest, ACacheThatCannotBeWrittenFailsTheCommand) {
  FaultyFileSystem faulty;
  // The device record is made first, so that its own writes are over before the fault is armed and
  // the failure can only concern the status cache.
  ASSERT_TRUE(load_device_record(faulty).ok());
  // ENOSPC on opening the temporary file stands for a full disk. The service has answered by then,
  // but a status that cannot be stored still fails the command.
  faulty.fail("open connect.status.tmp", ENOSPC);
  Outcome answer = act("status", json::object(), faulty);
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(std::filesystem::exists(in_folder(kConnectStatusFile)));
}

TEST_F(ConnectActionTest, AServiceFailureIsTheCommandsTextAndCachesNothing) {
  ServiceSettings closed = settings();
  // Only this copy of the settings points at a closed port; the fixture's own service stays up for
  // TearDown.
  closed.origin = "http://127.0.0.1:1";
  Outcome answer = connect_action(posix_file_system(), closed, "status", json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(json::parse(answer.error())["code"], "network_unreachable");
  EXPECT_FALSE(std::filesystem::exists(in_folder(kConnectStatusFile)));
}

}  // namespace
}  // namespace ondrix::testing
