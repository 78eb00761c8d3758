/*
 * Runs file-system calls in sequence; the first failure skips the remaining steps and is returned.
 */
#include "lib/files/durable_file.h"

#include <memory>

namespace ondrix {

Status write_durably(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes) {
  std::unique_ptr<WritableFile> file;
  Status s = fs.open_for_write(path, file);
  if (s.ok()) s = file->write(bytes);
  if (s.ok()) s = file->sync();
  // Skipped after a failure; dropping `file` then closes it silently.
  if (s.ok()) s = file->close();
  return s;
}

Status create_folder_durably(FileSystem& fs, const std::filesystem::path& folder, unsigned mode) {
  Status s = fs.create_folder(folder, mode);
  // A failure here leaves the folder made, so a retry gets EEXIST.
  if (s.ok()) s = fs.sync_folder(folder.parent_path());
  return s;
}

}  // namespace ondrix
