#pragma once

#include "context.h"

namespace ondrix {

// The compiled-in configuration the shell is built from.
ShellContext application_context();

}  // namespace ondrix
