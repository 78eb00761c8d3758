#include "lib/files/local_folder.h"

#include "lib/app/app_identity.h"
#include "lib/files/durable_file.h"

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

}  // namespace ondrix
