#pragma once

namespace ondrix {

// Builds the application from its compiled-in pieces and runs it; answers the
// process's exit code.
int app_main(int argc, char** argv);

}  // namespace ondrix
