#pragma once

#include "lib/store/save_pipeline.h"

namespace ondrix {

// The application's save guards in the order a save runs them: contact
// rules; withholding and fiscal rules; history guard and cost engine.
SavePipeline application_save_pipeline();

}  // namespace ondrix
