#pragma once

#include "lib/base/fallible.h"
#include "lib/files/file_system.h"

#include <filesystem>

namespace ondrix {

// The web view's own storage, inside the local data folder.
inline constexpr const char* kWebViewFolder = "webview";

// What every change is refused with while the local data folder can be read
// but not written.
inline constexpr const char* kReadOnlyFolder =
    "Dossier de données en lecture seule : aucune modification ne peut être enregistrée.";

// The user's local application-data folder for this program: the XDG data
// home (else ~/.local/share) joined with the application identifier.
std::filesystem::path local_data_folder();

// The local data folder, created with its missing parents, readable by the
// user only. An existing folder is left as it is.
Fallible<std::filesystem::path> ensure_local_folder(FileSystem& fs);

// Run at start, before the web view is built: the web view would otherwise
// make the folder itself, open to every user and never flushed. The local
// data folder and the web view's folder inside it are made durably, for the
// user only, and narrowed to the user when they exist with wider modes. A
// read-only folder is left as it is.
Problem prepare_local_folder(FileSystem& fs);

// Whether the local data folder can be read but not written.
Fallible<bool> local_folder_read_only(FileSystem& fs);

}  // namespace ondrix
