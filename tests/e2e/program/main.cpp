// The program the end-to-end tests run: the shipped program in every respect
// but its page's test build and, when the tests start one, the fake online
// service it reaches (test_service.h). For the benchmarks it is instead the
// shipped program reporting each save's write (write_report.h). Never shipped.

#include "lib/app/app_main.h"
#include "lib/app/application_store.h"
#include "shell.h"
#include "test_service.h"
#include "write_report.h"

#include <iostream>

int main(int argc, char** argv) {
  using namespace ondrix;
  if (std::optional<std::string> report = e2e::write_report_wanted()) {
    snapshot_store().report_writes(e2e::write_report_to(posix_file_system(), std::move(*report)));
    return app_main(argc, argv, built_in_service_settings(), [](ShellContext&) {});
  }
  if (!e2e::test_service_wanted())
    return app_main(argc, argv, built_in_service_settings(), e2e::switch_on_test_build);
  Fallible<e2e::TestService> service = e2e::test_service_from_environment(posix_file_system());
  if (!service.ok()) {
    std::cerr << "Ondrix n’a pas pu démarrer: " << service.error() << std::endl;
    return kStartupFailure;
  }
  return app_main(argc, argv, service.value().settings, [&](ShellContext& context) {
    e2e::switch_on_test_build(context);
    e2e::open_to_test_service(context, service.value());
  });
}
