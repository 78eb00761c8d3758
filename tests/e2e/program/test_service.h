#pragma once

// The test program's differences from the shipped one: it can reach a local
// fake of the online service instead of the real one, and its page runs as
// the test build. Only the program built from this folder reads these
// variables; the shipped program has no code that does.

#include "context.h"
#include "lib/base/fallible.h"
#include "lib/files/file_system.h"
#include "lib/service/service_settings.h"

#include <string>

namespace ondrix::e2e {

// The fake service's "https://" origin, e.g. "https://127.0.0.1:4431".
inline constexpr const char* kOriginVariable = "ONDRIX_TEST_SERVICE_ORIGIN";
// The PEM file of the throwaway authority that signed the fake's certificate.
inline constexpr const char* kAuthorityVariable = "ONDRIX_TEST_SERVICE_AUTHORITY";
// The PEM file of the certificate the fake presents.
inline constexpr const char* kCertificateVariable = "ONDRIX_TEST_SERVICE_CERTIFICATE";

struct TestService {
  // The client's settings: the fake's origin, trusting its authority alone.
  ServiceSettings settings;
  // The host the web view accepts the fake's certificate for.
  std::string host;
  std::string authority_pem;
  std::string certificate_pem;
};

// Whether any of the three variables is set: without them the test program
// reaches the built-in service, as the shipped one does.
bool test_service_wanted();

// The three variables, all required and checked; a missing or bad one is the
// reason the test program refuses to start.
Fallible<TestService> test_service_from_environment(FileSystem& fs);

// The policy with the stream origin added to its connection sources; a policy
// without that directive is left as it is, and the page cannot reach the fake.
std::string with_stream_origin(const std::string& policy, const std::string& stream_origin);

// The page may open the fake's stream, and the web view accepts the fake's
// certificate for its host.
void open_to_test_service(ShellContext& context, const TestService& service);

// The page's test build: it proves, at every save, that its change log names
// every record the save changed, and keeps what it finds for the tests to read.
void switch_on_test_build(ShellContext& context);

}  // namespace ondrix::e2e
