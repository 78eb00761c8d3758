#pragma once

#include "lib/service/service_client.h"
#include "support/fake_service.h"
#include "support/local_folder_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace ondrix::testing {

// A test suite that talks to one fake service over HTTPS, trusting only the
// throwaway authority that signed its certificate. The environment's proxy is
// dropped so the requests reach the fake directly.
class FakeServiceTest : public LocalFolderTest {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    certificates_ = new ThrowawayCertificates;
    service_ = new FakeService(certificates_->path("server.pem"), certificates_->path("server.key"));
  }
  static void TearDownTestSuite() {
    delete service_;
    delete certificates_;
  }

  static ServiceSettings settings() { return service_->settings(certificates_->path("ca.pem")); }

  // Sets how the fake answers from now on ("/control/<what>").
  static void control(const std::string& what, const nlohmann::json& body) {
    Fallible<nlohmann::json> done = service_post(settings(), "/control/" + what, body);
    ASSERT_TRUE(done.ok()) << done.error();
  }

  inline static ThrowawayCertificates* certificates_ = nullptr;
  inline static FakeService* service_ = nullptr;
};

}  // namespace ondrix::testing
