// The program the end-to-end tests run against the fake online service: the
// shipped program in every respect but the service it reaches (test_service.h).
// Never shipped.

#include "lib/app/app_main.h"
#include "shell.h"
#include "test_service.h"

#include <iostream>

int main(int argc, char** argv) {
  using namespace ondrix;
  Fallible<e2e::TestService> service = e2e::test_service_from_environment(posix_file_system());
  if (!service.ok()) {
    std::cerr << "Ondrix n’a pas pu démarrer: " << service.error() << std::endl;
    return kStartupFailure;
  }
  return app_main(argc, argv, service.value().settings,
                  [&](ShellContext& context) { e2e::open_to_test_service(context, service.value()); });
}
