#include "lib/app/application_store.h"

#include "cost_access/cost_access.h"
#include "lib/app/save_pipeline.h"

namespace ondrix {

SnapshotStore& snapshot_store() {
  // Never destroyed: a save may still be running when the process ends.
  static SnapshotStore* store = new SnapshotStore(posix_file_system(), cost_access(), application_save_pipeline());
  return *store;
}

}  // namespace ondrix
