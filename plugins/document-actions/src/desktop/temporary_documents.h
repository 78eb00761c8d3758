#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ondrix::document_actions {

// The files handed to a viewer or to the printer. They live in a folder of
// the program's own inside the temporary folder, which no one else may own
// or reach through a link; each file has a fresh folder no one could guess.
// A viewer may read its file while the program runs, so the files of a run
// are removed at the next start, never by matching names in a shared folder.
class TemporaryDocuments {
 public:
  TemporaryDocuments(FileSystem& fs, std::filesystem::path parent);

  // "<temporary folder>/ondrix-documents-<user id>".
  static std::filesystem::path default_parent();

  // Writes the bytes as a new file of that name in a fresh folder; answers
  // the file's path or the action's error text.
  Fallible<std::filesystem::path> write(std::string_view clean_name, std::string_view bytes);

  // Removes what earlier runs left: the fresh folders and their one file.
  void remove_earlier_files();

 private:
  Problem ensure_parent();

  FileSystem& fs_;
  std::filesystem::path parent_;
};

}  // namespace ondrix::document_actions
