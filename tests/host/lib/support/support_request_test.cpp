/*
 * Sends support operations through support_request to the fixture's service and checks both ends:
 * the answer handed back and the request bodies the desk recorded. Comparing the number of
 * recorded bodies before and after a call tells a local refusal from a request that was sent and
 * then rejected. Tests script the desk's answers with the "support" control, and teardown replaces
 * that script with an empty object.
 */
#include "lib/device/device_record.h"
#include "lib/service/service_client.h"
#include "lib/support/support_request.h"
#include "support/fake_service_fixture.h"

#include <regex>

namespace ondrix::testing {
namespace {

using nlohmann::json;

class SupportRequestTest : public FakeServiceTest {
 protected:
  // The reset is itself a call to the fixture's service, so it comes before the base class's own
  // teardown.
  void TearDown() override {
    control("support", json::object());
    FakeServiceTest::TearDown();
  }

  // Uses the real file system, the same one from which the envelope test reads the device record
  // to compare ids.
  static Outcome ask(const std::string& operation, const json& data) {
    return support_request(posix_file_system(), settings(), operation, data);
  }
  // Every request body the support desk received, in order.
  static json received() { return service_post(settings(), "/control/support-requests", json::object()).value(); }
};

TEST_F(SupportRequestTest, TheDeskReceivesTheOperationInTheInstallationsEnvelope) {
  const json data = {{"search", "facture"}, {"offset", 0}};
  Outcome listed = ask("list", data);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed.value()["tickets"].is_array());

  // The newest request is last in the list. The size check shows that nothing travels beside the
  // envelope.
  const json request = received().back();
  ASSERT_EQ(request.size(), 1u);
  const json envelope = request["envelope"];
  EXPECT_EQ(envelope["kind"], "ondrix-support-request");
  EXPECT_EQ(envelope["deviceId"], load_device_record(posix_file_system()).value()["id"]);
  const json payload = envelope["payload"];
  EXPECT_EQ(payload["purpose"], "ondrix-support-request");
  EXPECT_EQ(payload["operation"], "list");
  EXPECT_EQ(payload["data"], data);
  // A version 4 UUID in lower case: the third group starts with the version digit 4, the fourth
  // with 8, 9, a or b for the variant.
  EXPECT_TRUE(std::regex_match(payload["requestId"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The time is in UTC, written with "+00:00" and not "Z"; fractions of a second are optional.
  EXPECT_TRUE(std::regex_match(payload["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?\+00:00)")));

  // The same operation with the same data must still get a new requestId, so the id cannot be
  // derived from the content.
  ASSERT_TRUE(ask("list", data).ok());
  EXPECT_NE(received().back()["envelope"]["payload"]["requestId"], payload["requestId"]);
}

TEST_F(SupportRequestTest, AConversationWrittenAndAnsweredComesBackWhole) {
  const json message = {{"ticketId", "t-1"}, {"messageId", "m-1"}, {"title", "Bonjour"}, {"text", "Ma facture"}};
  Outcome created = ask("create", message);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created.value()["messageId"], "m-1");
  EXPECT_EQ(created.value()["ticket"]["id"], "t-1");
  EXPECT_EQ(created.value()["message"]["text"], "Ma facture");
  EXPECT_TRUE(created.value()["hours"].is_object());

  // The reply names the ticket that "create" opened. The detail then lists both messages in the
  // order they were written, so index 1 is the reply.
  Outcome replied = ask("reply", {{"ticketId", "t-1"}, {"messageId", "m-2"}, {"text", "Merci"}});
  ASSERT_TRUE(replied.ok()) << replied.error();
  Outcome detail = ask("detail", {{"ticketId", "t-1"}});
  ASSERT_TRUE(detail.ok()) << detail.error();
  ASSERT_EQ(detail.value()["messages"].size(), 2u);
  EXPECT_EQ(detail.value()["messages"][1]["id"], "m-2");
  // Only acceptance is checked for these three; they share one set of data.
  for (const char* operation : {"hours", "read", "handoff"}) {
    EXPECT_TRUE(ask(operation, {{"ticketId", "t-1"}, {"seq", 2}}).ok()) << operation;
  }
}

TEST_F(SupportRequestTest, AnUnknownOperationOrUnwritableDataIsRefusedBeforeAnyRequest) {
  // The desk may already hold earlier requests, so the test compares counts instead of expecting
  // an empty list. Reading the list does not add to it.
  const std::size_t before = received().size();
  // Operation names must match exactly: a capital letter, a trailing space or a trailing slash is
  // enough for a refusal.
  for (const char* operation : {"List", "", "create ", "delete", "stream/"}) {
    Outcome refused = ask(operation, json::object());
    ASSERT_FALSE(refused.ok()) << operation;
    EXPECT_EQ(refused.error(), "support_forbidden") << operation;
  }
  // The byte C3 opens a two-byte UTF-8 sequence that never ends, so the JSON library cannot write
  // this text by default.
  Outcome invalid = ask("create", {{"text", std::string("\xc3")}});
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "support_invalid");
  EXPECT_EQ(received().size(), before);
}

TEST_F(SupportRequestTest, DataOf380KibibytesAreSentAndOneByteMoreIsRefused) {
  // The limit applies to the serialized data, not to the text alone. The frame {"text":""} takes
  // 11 bytes, so a text of the limit less 11 letters gives exactly the limit; "a" needs no
  // escaping and counts one byte.
  const std::string overhead = json({{"text", ""}}).dump();
  const json at_limit = {{"text", std::string(kSupportDataLimit - overhead.size(), 'a')}};
  ASSERT_EQ(at_limit.dump().size(), kSupportDataLimit);
  const std::size_t before = received().size();

  // The desk refuses the message (no ids): what matters is that it was sent.
  Outcome sent = ask("create", at_limit);
  EXPECT_EQ(received().size(), before + 1);
  EXPECT_EQ(received().back()["envelope"]["payload"]["data"], at_limit);
  // The desk's refusal carries a code and a message, while the local refusal below is a bare code.
  EXPECT_EQ(sent.error(), service_error("support_invalid", "Message invalide"));

  Outcome refused = ask("create", {{"text", at_limit["text"].get<std::string>() + "a"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "support_attachment_large");
  // Still one more than at the start: the oversized data never reached the desk.
  EXPECT_EQ(received().size(), before + 1);
}

TEST_F(SupportRequestTest, AnOfferedStreamGetsTheHostsAddressAndAnyOtherAnswerStaysAsItCame) {
  const std::string address = "wss://127.0.0.1:" + service_->origin().substr(std::string("https://127.0.0.1:").size()) +
                              "/v1/support/stream";
  EXPECT_EQ(support_stream_address(settings()), address);

  Outcome offered = ask("stream", json::object());
  ASSERT_TRUE(offered.ok()) << offered.error();
  EXPECT_EQ(offered.value()["available"], true);
  EXPECT_EQ(offered.value()["url"], address);
  EXPECT_TRUE(offered.value()["token"].is_string());

  // The whole answer is compared, so a member that is added, lost or changed fails the case.
  struct Case {
    const char* shows;
    json answer;
    json expected;
  };
  // The address is written only when "available" is the boolean true, and then it overrides a url
  // the service sent. With false, the text "yes" or no such member, the answer stays untouched.
  const Case cases[] = {
      {"a service's own address is replaced", {{"available", true}, {"token", "t"}, {"url", "wss://elsewhere.test/x"}},
       {{"available", true}, {"token", "t"}, {"url", address}}},
      {"not offered", {{"available", false}}, {{"available", false}}},
      {"a text is not the boolean true", {{"available", "yes"}, {"token", "t"}}, {{"available", "yes"}, {"token", "t"}}},
      {"no member at all", {{"token", "t"}}, {{"token", "t"}}},
  };
  for (const Case& c : cases) {
    control("support", {{"stream", c.answer}});
    Outcome answered = ask("stream", json::object());
    ASSERT_TRUE(answered.ok()) << c.shows << ": " << answered.error();
    EXPECT_EQ(answered.value(), c.expected) << c.shows;
  }

  // Only "stream" answers get the address.
  control("support", {{"stream", {{"available", true}}}});
  EXPECT_FALSE(ask("list", json::object()).value().contains("url"));
}

TEST_F(SupportRequestTest, TheServicesFailuresArePassedOnUnchanged) {
  control("support", {{"down", true}});
  Outcome down = ask("list", json::object());
  ASSERT_FALSE(down.ok());
  // The error is the service's own code and message as compact JSON text.
  EXPECT_EQ(down.error(), "{\"code\":\"service_unavailable\",\"message\":\"maintenance\"}");

  // Ends the outage, so the next failure comes from the absent conversation alone.
  control("support", json::object());
  Outcome unknown = ask("detail", {{"ticketId", "absent"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "{\"code\":\"not_found\",\"message\":\"Conversation inconnue\"}");

  // A port where nothing listens: the service cannot be reached.
  ServiceSettings nowhere = settings();
  nowhere.origin = "https://127.0.0.1:1";
  Outcome unreachable = support_request(posix_file_system(), nowhere, "list", json::object());
  ASSERT_FALSE(unreachable.ok());
  // No service answered here, yet the error has the same code and message form as one that did.
  EXPECT_EQ(unreachable.error(), service_error("network_unreachable", "Le service Ondrix n’a pas pu être joint. "
                                                                       "Réessayez avec une connexion disponible."));
}

}  // namespace
}  // namespace ondrix::testing
