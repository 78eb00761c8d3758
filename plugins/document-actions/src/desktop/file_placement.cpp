#include "file_placement.h"

#include "lib/base/random_uuid.h"
#include "lib/files/flush_refused.h"

#include <memory>
#include <optional>

namespace ondrix::document_actions {

namespace {

// The mode of the file the name holds now, so that replacing it keeps who may
// read it; nothing for a new name (or a link, which the rename replaces).
std::optional<unsigned> replaced_mode(FileSystem& fs, const std::filesystem::path& destination) {
  FileInfo info;
  if (!fs.inspect(destination, info).ok() || info.link || info.folder) return std::nullopt;
  return info.mode;
}

}  // namespace

Problem place_file(FileSystem& fs, const std::filesystem::path& destination, std::string_view bytes) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  const std::filesystem::path partial =
      folder / ("." + destination.filename().string() + "." + random_uuid_v4() + ".part");
  const std::optional<unsigned> mode = replaced_mode(fs, destination);

  // A file the user saves is an ordinary file of theirs, not a private one
  // of the program's.
  std::unique_ptr<WritableFile> file;
  Status s = fs.create_new_ordinary(partial, file);
  if (!s.ok()) return s.text();
  s = file->write(bytes);
  if (s.ok()) s = file->sync();
  if (s.ok()) s = file->close();
  if (s.ok() && mode) s = fs.set_mode(partial, *mode);
  if (s.ok()) s = fs.rename(partial, destination);
  if (!s.ok()) {
    fs.remove(partial);
    return s.text();
  }
  // Until the folder is flushed a power cut may undo the rename: the copy is
  // reported saved only once its name is on the disk, or once a file system
  // that cannot flush folders has taken the copy whose bytes were flushed.
  if (Status synced = fs.sync_folder(folder); !synced.ok() && !folder_flush_unsupported(synced)) return synced.text();
  return std::nullopt;
}

}  // namespace ondrix::document_actions
