#include "lib/connect/connect_status.h"

#include "lib/base/fail_stop_mutex.h"
#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"

namespace ondrix {
namespace {

constexpr const char* kCacheBusy = "Statut Connect momentanément indisponible";

// Serializes the cache's reads and writes: a read may put "bak" back through
// the same "tmp" sibling that a write fills.
FailStopMutex& cache_lock() {
  static FailStopMutex* lock = new FailStopMutex;
  return *lock;
}

}  // namespace

// Where the file system has no hard links, a write leaves the name empty
// between its two moves, the previous status in "bak": read plainly, a kill
// there would pass for a company without a team account, whose costs anyone
// may see. The recovering read puts "bak" back.
Fallible<std::optional<nlohmann::json>> read_connect_status(FileSystem& fs) {
  auto held = cache_lock().take();
  if (!held) return Fallible<std::optional<nlohmann::json>>::failure(kCacheBusy);
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return Fallible<std::optional<nlohmann::json>>::failure(folder.error());
  return read_local_json_recovering(fs, folder.value() / kConnectStatusFile);
}

Problem write_connect_status(FileSystem& fs, const nlohmann::json& status) {
  auto held = cache_lock().take();
  if (!held) return kCacheBusy;
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return folder.error();
  return write_json_file(fs, folder.value() / kConnectStatusFile, status);
}

}  // namespace ondrix
