#include "lib/files/local_folder.h"

#include "lib/base/app_identity.h"
#include "lib/files/durable_file.h"
#include "lib/files/flush_refused.h"

#include <cstdlib>
#include <optional>
#include <vector>

namespace ondrix {
namespace {

std::optional<std::filesystem::path> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

// Made if missing, then kept to its owner; the modes of what it holds are
// left to the files' own writers.
Problem keep_to_owner(FileSystem& fs, const std::filesystem::path& folder) {
  FileInfo info;
  Status found = fs.inspect(folder, info);
  if (found.missing()) found = create_folder_durably(fs, folder, 0700);
  else if (found.ok() && info.folder && !info.link && (info.mode & 077) != 0) found = fs.set_mode(folder, info.mode & 0700);
  if (found.ok() || found.code() == EEXIST || found.code() == EROFS) return std::nullopt;
  return "Protection du dossier local impossible : " + found.text();
}

}  // namespace

std::filesystem::path local_data_folder() {
  return data_home().value_or(std::filesystem::path("/") / ".local" / "share") / kIdentifier;
}

Fallible<std::filesystem::path> ensure_local_folder(FileSystem& fs) {
  std::optional<std::filesystem::path> home = data_home();
  if (!home) return Fallible<std::filesystem::path>::failure("Dossier local introuvable : ni XDG_DATA_HOME ni HOME n’est défini");
  std::filesystem::path folder = *home / kIdentifier;

  // Walk up to the first folder that exists, then create the rest downwards.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder;; p = p.parent_path()) {
    FileInfo info;
    Status found = fs.stat(p, info);
    if (found.ok()) {
      if (!info.folder) {
        return Fallible<std::filesystem::path>::failure("Création du dossier local impossible : " + p.string() +
                                                        " n’est pas un dossier");
      }
      break;
    }
    if (!found.missing()) return Fallible<std::filesystem::path>::failure("Création du dossier local impossible : " + found.text());
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    Status made = create_folder_durably(fs, *it, 0700);
    if (!made.ok() && made.code() != EEXIST) {
      return Fallible<std::filesystem::path>::failure("Création du dossier local impossible : " + made.text());
    }
  }
  return Fallible<std::filesystem::path>::of(folder);
}

Problem prepare_local_folder(FileSystem& fs) {
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return folder.error();
  // A folder found there may have been made by someone who never flushed it,
  // the web view of an earlier start among them.
  if (Status synced = fs.sync_folder(folder.value().parent_path()); !synced.ok() && !flush_refused_by_the_disk(synced)) {
    return "Protection du dossier local impossible : " + synced.text();
  }
  if (Problem failed = keep_to_owner(fs, folder.value())) return failed;
  return keep_to_owner(fs, folder.value() / kWebViewFolder);
}

Fallible<bool> local_folder_read_only(FileSystem& fs) {
  Fallible<std::filesystem::path> folder = ensure_local_folder(fs);
  if (!folder.ok()) return Fallible<bool>::failure(folder.error());
  Status writable = fs.check_writable(folder.value());
  if (writable.ok()) return Fallible<bool>::of(false);
  if (writable.code() == EROFS || writable.code() == EACCES) return Fallible<bool>::of(true);
  return Fallible<bool>::failure("Lecture locale impossible : " + writable.text());
}

}  // namespace ondrix
