#include "lib/support/support_store.h"

#include "lib/base/fail_stop_mutex.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"

namespace ondrix {
namespace {

using nlohmann::json;

// One lock for the support store across all tasks of the process: a load
// never sees a save of this process half done, and two saves never interleave
// their crash-safe steps.
FailStopMutex& support_store_lock() {
  static FailStopMutex lock;
  return lock;
}

}  // namespace

Outcome support_load(FileSystem& fs) {
  std::optional<FailStopMutex::Hold> hold = support_store_lock().take();
  if (!hold) return Outcome::refusal("support_storage");
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return Outcome::refusal(folder.error());
  LocalRead stored = read_local_json_recovering(fs, folder.value() / kSupportFile);
  if (!stored.ok()) return Outcome::refusal(stored.error());
  return Outcome::answer(stored.value() ? std::move(*stored.value()) : json(nullptr));
}

// The lock is held from measuring the value to the end of the write, so the
// measured value is the one written.
Outcome support_save(FileSystem& fs, const json& value) {
  std::optional<FailStopMutex::Hold> hold = support_store_lock().take();
  if (!hold) return Outcome::refusal("support_storage");
  std::size_t length = 0;
  try {
    length = compact_json(value).size();
  } catch (const json::exception&) {
    return Outcome::refusal("support_storage");
  }
  if (length > kSupportStoreLimit) return Outcome::refusal("support_storage_full");
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return Outcome::refusal(folder.error());
  if (Problem problem = write_local_json(fs, folder.value() / kSupportFile, value)) return Outcome::refusal(*problem);
  return Outcome::answer(nullptr);
}

}  // namespace ondrix
