/*
 * Runs service_post against a fake HTTPS service and checks what is sent, how each answer becomes
 * a value or an error text, and which connections are refused. One set of certificates and one
 * fake service are made for the whole suite, and each test asks for the behaviour it needs through
 * the request path. Most failures come back as a compact JSON object of code and message, while an
 * oversized or unreadable body gives a plain sentence. The last tests need no server: they cover
 * the stream origin, the built-in settings and the escaping of error texts.
 */
#include "lib/service/service_client.h"
#include "support/fake_service.h"

#include "content_security_policy.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace ondrix::testing {
namespace {

using nlohmann::json;

const std::string kUnreachable =
    "Le service Ondrix n’a pas pu être joint. Réessayez avec une connexion disponible.";

class ServiceClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With one of these set, a request could go through a proxy instead of straight to the fake
    // service.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    // The certificates must exist first, since the service is given paths to the files they hold;
    // the teardown deletes the two in the opposite order for the same reason.
    certificates_ = new ThrowawayCertificates;
    service_ = new FakeService(certificates_->path("server.pem"), certificates_->path("server.key"));
  }
  static void TearDownTestSuite() {
    delete service_;
    delete certificates_;
  }

  // The limit can be shortened, so that a test of a time-out need not wait the full 20 seconds.
  static ServiceSettings settings(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return service_->settings(certificates_->path("ca.pem"), limit);
  }
  // The wanted status travels in the path and the wanted body in the posted text, so a table row
  // can describe a whole answer without a route of its own.
  static Fallible<json> reply(int status, const std::string& text) {
    return service_post(settings(), "/reply/" + std::to_string(status), {{"text", text}});
  }

  static ThrowawayCertificates* certificates_;
  static FakeService* service_;
};

ThrowawayCertificates* ServiceClientTest::certificates_ = nullptr;
FakeService* ServiceClientTest::service_ = nullptr;

// The body is given with b before a but arrives with a first, because the JSON library keeps
// object keys sorted. The é is sent as raw UTF-8, not as an escape.
TEST_F(ServiceClientTest, ThePostCarriesTheUserAgentTheContentTypeAndTheCompactBody) {
  Fallible<json> answer = service_post(settings(), "/echo", {{"b", {1, 2}}, {"a", "é"}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["method"], "POST");
  EXPECT_EQ(answer.value()["userAgent"], "Ondrix-Dozezov/0.12.4");
  EXPECT_EQ(answer.value()["contentType"], "application/json");
  EXPECT_EQ(answer.value()["raw"], R"({"a":"é","b":[1,2]})");
}

TEST_F(ServiceClientTest, EveryAnswerGivesItsValueOrItsErrorText) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // An empty optional means that the row expects a refusal. It differs from json(nullptr), which
    // is the valid answer null.
    std::optional<json> value;
    std::string error;
  };
  // This message stands in when a refusal is readable JSON but gives no error text, as with {} or
  // [1].
  const std::string refused = "Demande refusée par le service Ondrix";
  // A code in the answer is kept if it is a string, so 404 with "not_found" keeps it while 404
  // with 7 falls back to service_refused. Status 429 overrides the answer's code. Without a code
  // the status decides: 400 is service_refused, 408 service_timeout, 401 and 503
  // service_unavailable. A body that cannot be read, or nests past 512 levels, is
  // service_unavailable whatever the status, even for a 404 that names a code.
  const std::vector<Case> cases = {
      {"an empty array", 200, "[]", json::array(), ""},
      {"null", 200, "null", json(nullptr), ""},
      {"a bare number of another 2xx", 201, "42", json(42), ""},
      {"an empty 2xx body", 200, "", std::nullopt,
       R"({"code":"service_unavailable","message":"Réponse du service Ondrix invalide"})"},
      {"503 with HTML", 503, "<html><body>Maintenance</body></html>", std::nullopt,
       R"({"code":"service_unavailable","message":"Réponse du service Ondrix invalide"})"},
      {"503 with its error", 503, R"({"error":"maintenance"})", std::nullopt,
       R"({"code":"service_unavailable","message":"maintenance"})"},
      {"429 ignores the answer's code", 429, R"({"code":"other","error":"x"})", std::nullopt,
       R"({"code":"rate_limited","message":"x"})"},
      {"404 with its code", 404, R"({"code":"not_found"})", std::nullopt,
       R"({"code":"not_found","message":")" + refused + "\"}"},
      {"404 with a number for a code", 404, R"({"code":7})", std::nullopt,
       R"({"code":"service_refused","message":")" + refused + "\"}"},
      {"400 without a code is final", 400, R"({"error":"Requête invalide"})", std::nullopt,
       R"({"code":"service_refused","message":"Requête invalide"})"},
      {"408 without a code is a time-out", 408, "{}", std::nullopt,
       R"({"code":"service_timeout","message":")" + refused + "\"}"},
      {"401 without a code may pass", 401, "[1]", std::nullopt,
       R"({"code":"service_unavailable","message":")" + refused + "\"}"},
      {"512 nested arrays", 200, std::string(512, '[') + std::string(512, ']'),
       json::parse(std::string(512, '[') + std::string(512, ']')), ""},
      {"513 nested arrays", 200, std::string(513, '[') + std::string(513, ']'), std::nullopt,
       R"({"code":"service_unavailable","message":"Réponse du service Ondrix invalide"})"},
      {"100,000 nested arrays in 200 KB", 200, std::string(100000, '[') + std::string(100000, ']'), std::nullopt,
       R"({"code":"service_unavailable","message":"Réponse du service Ondrix invalide"})"},
      {"a refusal nested too deep", 404, R"({"code":"x","error":)" + std::string(600, '[') + std::string(600, ']') + "}",
       std::nullopt, R"({"code":"service_unavailable","message":"Réponse du service Ondrix invalide"})"},
      {"a message needing escapes", 500, R"({"error":"l’« \"x\" »\n"})", std::nullopt,
       R"({"code":"service_unavailable","message":"l’« \"x\" »\n"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fallible<json> answer = reply(c.status, c.body);
    if (c.value) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(answer.value(), *c.value);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

TEST_F(ServiceClientTest, AnAnswerMayHoldAMillionBytesAndNoMore) {
  // The same sizes are asked for in two framings, so the limit has to hold for both.
  for (const char* framing : {"", "/chunked"}) {
    SCOPED_TRACE(framing);
    Fallible<json> largest = service_post(settings(), std::string("/sized/1000000") + framing, json::object());
    ASSERT_TRUE(largest.ok()) << largest.error();
    // The answer is one JSON string, and its two quotes count towards the 1,000,000 bytes, which
    // leaves 999,998 characters.
    EXPECT_EQ(largest.value().get_ref<const std::string&>().size(), 999998u);
    Fallible<json> beyond = service_post(settings(), std::string("/sized/1000001") + framing, json::object());
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error(), "Réponse du service Ondrix trop volumineuse");
  }
}

TEST_F(ServiceClientTest, ARedirectAnUntrustedCertificateAndPlainHttpNeverReachTheService) {
  const std::string unreachable = R"({"code":"network_unreachable","message":")" + kUnreachable + "\"}";
  // The redirect is not followed; it ends in the same error as a failed connection, so a caller
  // cannot tell the two apart.
  Fallible<json> redirected = service_post(settings(), "/redirect", json::object());
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error(), unreachable);

  for (const char* certificate : {"rogue", "elsewhere"}) {
    SCOPED_TRACE(certificate);
    // This server presents another certificate while the client goes on trusting the same ca.pem,
    // so the request has to fail during the TLS handshake.
    FakeService impostor(certificates_->path(std::string(certificate) + ".pem"),
                         certificates_->path(std::string(certificate) + ".key"));
    Fallible<json> answer =
        service_post(impostor.settings(certificates_->path("ca.pem")), "/echo", json::object());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), unreachable);
  }

  ServiceSettings plain = settings();
  // Replaces the five letters of "https" and leaves the host and port as they were, so the scheme
  // is all that differs from a working origin.
  plain.origin.replace(0, 5, "http");
  Fallible<json> answer = service_post(plain, "/echo", json::object());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), unreachable);
}

TEST_F(ServiceClientTest, NoServiceIsUnreachableASilentOneTimesOutAStalledBodyIsUnreadable) {
  // A port that was just free: nothing listens there.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system pick a free port; getsockname then reads which one it chose, before the
  // socket is closed.
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  ServiceSettings nobody = settings();
  nobody.origin = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  Fallible<json> closed = service_post(nobody, "/echo", json::object());
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), R"({"code":"network_unreachable","message":")" + kUnreachable + "\"}");

  const auto limit = std::chrono::milliseconds(800);
  // The silent service shares its message with the closed port, and the code alone tells a
  // time-out from an unreachable network.
  Fallible<json> silent = service_post(settings(limit), "/silent", json::object());
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), R"({"code":"service_timeout","message":")" + kUnreachable + "\"}");

  // Here the answer has begun when the limit runs out, so the error is the plain sentence for an
  // unreadable body and carries no code.
  Fallible<json> stalled = service_post(settings(limit), "/stalled-body", json::object());
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), "Réponse du service Ondrix illisible");
}

TEST(ServiceOrigin, TheStreamOriginIsTheSecureWebSocketFormThePolicyAllows) {
  EXPECT_EQ(service_url(ServiceSettings{.origin = "https://a.example:8443"}), "wss://a.example:8443");
  const ServiceSettings built_in = built_in_service_settings();
  ASSERT_TRUE(built_in.origin.starts_with("https://"));
  EXPECT_EQ(built_in.ca_file, "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(built_in.time_limit, std::chrono::seconds(20));
  const std::string host = built_in.origin.substr(8);
  // The leading space and the closing semicolon make both sources match whole, next to each other
  // and at the end of their directive; a longer host that merely starts the same would not match.
  EXPECT_NE(std::string(kContentSecurityPolicy).find(" " + service_url() + " wss://*." + host + ";"),
            std::string::npos);
}

TEST(ServiceError, CodeThenMessageCompactWithJsonEscapes) {
  EXPECT_EQ(service_error("rate_limited", "Demande refusée par le service Ondrix"),
            R"({"code":"rate_limited","message":"Demande refusée par le service Ondrix"})");
  EXPECT_EQ(service_error("a\"b", "l\\\x01"), R"({"code":"a\"b","message":"l\\\u0001"})");
}

}  // namespace
}  // namespace ondrix::testing
