#pragma once

#include "context.h"
#include "lib/service/service_settings.h"

#include <functional>

namespace ondrix {

// Builds the application from its compiled-in pieces and runs it; answers the
// process's exit code.
int app_main(int argc, char** argv);

// The same application reaching another online service: its commands use the
// given settings and `adjust` changes the shell's context before the window
// opens. Only the end-to-end test program calls this.
int app_main(int argc, char** argv, const ServiceSettings& service, const std::function<void(ShellContext&)>& adjust);

}  // namespace ondrix
