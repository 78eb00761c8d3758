#pragma once

#include "document_request.h"
#include "lib/base/fallible.h"
#include "lib/files/file_system.h"
#include "temporary_documents.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ondrix::document_actions {

// What the save dialog offers: the backup's own kind, the document kinds, or
// any file (a page download).
enum class SaveKind { Backup, Document, AnyFile };

// The path the user chose, nothing when the dialog was cancelled, or the
// error text of a dialog that could not be shown.
using SaveChoice = Fallible<std::optional<std::filesystem::path>>;

// The desktop's own parts behind an action: each waits for its answer.
struct Desktop {
  std::function<SaveChoice(const std::string& proposed_name, SaveKind kind)> choose_destination;
  // Nothing when the file reached its application or its printer, else the
  // action's error text.
  std::function<Problem(const std::filesystem::path& file)> open;
  std::function<Problem(const std::filesystem::path& file)> print;
};

// Decodes the file, checks its size and kind, names it cleanly, then saves it
// where the user chooses, or opens or prints a private temporary copy.
Outcome run_document_action(const DocumentActionRequest& request, const Desktop& desktop, FileSystem& fs,
                            TemporaryDocuments& temporary);

// Saves bytes that are already whole (a page download) where the user
// chooses; nothing happens when the dialog is cancelled.
Outcome save_download(const std::string& proposed_name, std::string_view bytes, const Desktop& desktop,
                      FileSystem& fs);

}  // namespace ondrix::document_actions
