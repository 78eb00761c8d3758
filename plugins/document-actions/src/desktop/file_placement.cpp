#include "file_placement.h"

#include "lib/base/random_uuid.h"

#include <memory>

namespace ondrix::document_actions {

Problem place_file(FileSystem& fs, const std::filesystem::path& destination, std::string_view bytes) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  const std::filesystem::path partial =
      folder / ("." + destination.filename().string() + "." + random_uuid_v4() + ".part");

  std::unique_ptr<WritableFile> file;
  Status s = fs.create_new(partial, file);
  if (!s.ok()) return s.text();
  s = file->write(bytes);
  if (s.ok()) s = file->sync();
  if (s.ok()) s = file->close();
  if (s.ok()) s = fs.rename(partial, destination);
  if (!s.ok()) {
    fs.remove(partial);
    return s.text();
  }
  // Until the folder is flushed a power cut may undo the rename: the copy is
  // reported saved only once its name is on the disk.
  if (Status synced = fs.sync_folder(folder); !synced.ok()) return synced.text();
  return std::nullopt;
}

}  // namespace ondrix::document_actions
