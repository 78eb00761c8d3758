#include "lib/files/durable_file.h"

#include <memory>

namespace ondrix {

Status write_durably(FileSystem& fs, const std::filesystem::path& path, std::string_view bytes) {
  std::unique_ptr<WritableFile> file;
  Status s = fs.open_for_write(path, file);
  if (s.ok()) s = file->write(bytes);
  if (s.ok()) s = file->sync();
  if (s.ok()) s = file->close();
  return s;
}

}  // namespace ondrix
