/*
 * Checks that three environment variables are turned into a test service, and that opening this
 * service to an application context adds a certificate exception and a content policy source. The
 * fixture writes valid variables before a test, and the refusal table then spoils one at a time.
 * The last test needs no environment and exercises the policy edit alone.
 */
#include "lib/app/app_context.h"
#include "support/fake_service.h"
#include "test_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace ondrix::testing {
namespace {

using e2e::kAuthorityVariable;
using e2e::kCertificateVariable;
using e2e::kOriginVariable;

// The certificates are made once and shared by the suite's tests, while the variables are set
// afresh for each test.
class TestServiceVariablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new ThrowawayCertificates; }
  static void TearDownTestSuite() { delete certificates_; }
  void SetUp() override {
    set(kOriginVariable, "https://127.0.0.1:4431");
    set(kAuthorityVariable, certificates_->path("ca.pem"));
    set(kCertificateVariable, certificates_->path("server.pem"));
  }
  // The environment belongs to the whole process, so variables left behind would be seen by later
  // tests.
  void TearDown() override {
    for (const char* name : {kOriginVariable, kAuthorityVariable, kCertificateVariable}) ::unsetenv(name);
  }
  // The final 1 makes setenv overwrite, which the refusal table needs when it calls SetUp over
  // variables that are already set.
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  static Fallible<e2e::TestService> read() { return e2e::test_service_from_environment(posix_file_system()); }

  static ThrowawayCertificates* certificates_;
};

ThrowawayCertificates* TestServiceVariablesTest::certificates_ = nullptr;

TEST_F(TestServiceVariablesTest, TheFakesOriginAndAuthorityBecomeTheClientsOnlyTrust) {
  Fallible<e2e::TestService> service = read();
  ASSERT_TRUE(service.ok()) << service.error();
  EXPECT_EQ(service.value().settings.origin, "https://127.0.0.1:4431");
  EXPECT_EQ(service.value().settings.ca_file, certificates_->path("ca.pem"));
  EXPECT_EQ(service.value().settings.ca_path, "");
  EXPECT_EQ(service.value().host, "127.0.0.1");
  EXPECT_TRUE(service.value().authority_pem.starts_with("-----BEGIN CERTIFICATE-----"));

  ShellContext context = application_context();
  e2e::open_to_test_service(context, service.value());
  ASSERT_EQ(context.certificate_exceptions.size(), 1u);
  EXPECT_EQ(context.certificate_exceptions[0].host, "127.0.0.1");
  EXPECT_EQ(context.certificate_exceptions[0].certificate_pem, service.value().certificate_pem);
  // The semicolon in the searched text shows that the stream origin, with https turned into wss
  // and the port kept, is the last source of its directive.
  EXPECT_NE(context.content_security_policy.find("wss://127.0.0.1:4431;"), std::string::npos);
}

TEST_F(TestServiceVariablesTest, AMissingOrWrongVariableKeepsTheProgramFromStarting) {
  struct Case {
    const char* variable;
    std::string value;
    std::string expected;
  };
  // Unlike /nonexistent/ca.pem this file can be read, so its refusal comes from the content and
  // not from opening it.
  const std::string no_pem = certificates_->path("server.ext");
  const Case cases[] = {
      {kOriginVariable, "", "ONDRIX_TEST_SERVICE_ORIGIN is not set"},
      {kAuthorityVariable, "", "ONDRIX_TEST_SERVICE_AUTHORITY is not set"},
      {kCertificateVariable, "", "ONDRIX_TEST_SERVICE_CERTIFICATE is not set"},
      {kOriginVariable, "http://127.0.0.1:4431", "ONDRIX_TEST_SERVICE_ORIGIN must be one https:// origin without a path"},
      {kOriginVariable, "https://127.0.0.1:4431/v1", "ONDRIX_TEST_SERVICE_ORIGIN must be one https:// origin without a path"},
      {kOriginVariable, "https://127.0.0.1/", "ONDRIX_TEST_SERVICE_ORIGIN must be one https:// origin without a path"},
      {kAuthorityVariable, "/nonexistent/ca.pem", "/nonexistent/ca.pem: dossier ou fichier introuvable [ENOENT]"},
      {kCertificateVariable, no_pem, no_pem + " holds no PEM certificate"},
  };
  for (const Case& c : cases) {
    // The previous case left one variable wrong or unset. All three are made valid again, so the
    // refusal can only come from the variable this case changes.
    SetUp();
    // An empty value in the table means that the variable is removed, not that it is set to an
    // empty text.
    if (c.value.empty()) ::unsetenv(c.variable);
    else set(c.variable, c.value);
    Fallible<e2e::TestService> refused = read();
    ASSERT_FALSE(refused.ok()) << c.expected;
    EXPECT_EQ(refused.error(), c.expected);
  }
}

// The source goes at the end of connect-src, whether a semicolon or the end of the policy closes
// that directive.
TEST(StreamOriginInPolicyTest, TheOriginJoinsTheConnectionSourcesAndNothingElseChanges) {
  struct Case {
    const char* policy;
    const char* expected;
  };
  const Case cases[] = {
      {"default-src 'self'; connect-src 'self' ipc:; object-src 'none'",
       "default-src 'self'; connect-src 'self' ipc: wss://h:1; object-src 'none'"},
      {"default-src 'self'; connect-src 'self'", "default-src 'self'; connect-src 'self' wss://h:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(e2e::with_stream_origin(c.policy, "wss://h:1"), c.expected);
}

}  // namespace
}  // namespace ondrix::testing
