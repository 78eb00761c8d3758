#pragma once

#include "lib/store/save_pipeline.h"

namespace ondrix {

// The application's save guards in the order a save runs them: contact
// rules; withholding and fiscal rules; history guard and cost engine; and the
// cost lock of a store given none.
SavePipeline application_save_pipeline();

}  // namespace ondrix
