/*
 * Finds the local folder and reads one JSON file in it, handing a failure of either step back to
 * the caller.
 */
#include "cost_access/connect_status.h"

#include "lib/files/local_folder.h"
#include "lib/files/local_json.h"

namespace ondrix {

Fallible<std::optional<nlohmann::json>> read_connect_status(FileSystem& fs) {
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return Fallible<std::optional<nlohmann::json>>::failure(folder.error());
  return read_local_json(fs, folder.value() / kConnectStatusFile);
}

}  // namespace ondrix
