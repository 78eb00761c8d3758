#pragma once

#include "lib/store/snapshot_store.h"

namespace ondrix {

// The process's store over the operating system's files, the process's cost
// lock and the application's save guards.
SnapshotStore& snapshot_store();

}  // namespace ondrix
