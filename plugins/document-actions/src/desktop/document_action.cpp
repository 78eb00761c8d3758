/*
 * Turns a request into a saved, opened or printed file. The base64 text is decoded first, then
 * size and content are checked, and the name is built from the extension found. Saving goes
 * through the dialog to place_file, while opening and printing hand over the path of a temporary
 * copy. Page downloads join at the save step with their bytes already decoded.
 */
#include "document_action.h"

#include "action_texts.h"
#include "lib/base/base64.h"
#include "document_file.h"
#include "file_placement.h"

namespace ondrix::document_actions {
namespace {

// JSON sent to be opened or printed is not a backup: its first bytes decide, so text starting with
// "{" is refused.
bool is_backup(const DocumentActionRequest& request) {
  return request.action == Action::Save && request.mime_type == "application/json";
}

// The bytes are written only once the user has chosen where: a cancelled
// dialog leaves nothing behind.
Outcome save(const std::string& name, std::string_view bytes, SaveKind kind, const Desktop& desktop,
             FileSystem& fs) {
  SaveChoice choice = desktop.choose_destination(name, kind);
  if (!choice.ok()) return Outcome::refusal(choice.error());
  if (!choice.value()) return Outcome::refusal(texts::kSaveCancelled);
  // A value here means failure; its detailed text gives way to the general one.
  if (place_file(fs, *choice.value(), bytes)) return Outcome::refusal(texts::kCouldNotOpenOrPrint);
  return action_done(name);
}

}  // namespace

Outcome run_document_action(const DocumentActionRequest& request, const Desktop& desktop, FileSystem& fs,
                            TemporaryDocuments& temporary) {
  std::optional<std::string> bytes = base64_decode(request.data_base64);
  if (!bytes) return Outcome::refusal(texts::kUnreadableFile);
  const bool backup = is_backup(request);
  if (bytes->size() > kDocumentSizeLimit) return Outcome::refusal(texts::kInvalidFile);
  std::optional<std::string> extension = document_extension(*bytes, backup);
  if (!extension) return Outcome::refusal(texts::kInvalidFile);
  // Bytes starting with %PDF- under the name facture.exe become facture.pdf.
  const std::string name = clean_document_name(request.file_name, *extension);

  if (request.action == Action::Save) {
    return save(name, *bytes, backup ? SaveKind::Backup : SaveKind::Document, desktop, fs);
  }
  Fallible<std::filesystem::path> file = temporary.write(name, *bytes);
  if (!file.ok()) return Outcome::refusal(file.error());
  const auto& hand_over = request.action == Action::Print ? desktop.print : desktop.open;
  if (Problem problem = hand_over(file.value())) return Outcome::refusal(*problem);
  return action_done(name);
}

Outcome save_download(const std::string& proposed_name, std::string_view bytes, const Desktop& desktop,
                      FileSystem& fs) {
  return save(proposed_name, bytes, SaveKind::AnyFile, desktop, fs);
}

}  // namespace ondrix::document_actions
