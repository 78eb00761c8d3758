/*
 * Supplies the real dialog, launcher and printer to the action code, which takes them as
 * parameters. Document requests and page downloads share this one set.
 */
#include "desktop_action.h"

#include "default_application.h"
#include "document_action.h"
#include "action_texts.h"
#include "print_queue.h"
#include "save_dialog.h"

#include <iostream>

namespace ondrix::document_actions {
namespace {

const Desktop& desktop() {
  static const Desktop parts{ask_save_destination, open_with_default_application, print_on_default_queue};
  return parts;
}

}  // namespace

DocumentAction desktop_document_action() {
  // Static, so the returned action, which captures nothing, can still use it after this function
  // returns.
  static TemporaryDocuments temporary(posix_file_system(), TemporaryDocuments::default_parent());
  temporary.remove_earlier_files();
  return [](const DocumentActionRequest& request) {
    return run_document_action(request, desktop(), posix_file_system(), temporary);
  };
}

void save_page_download(const std::string& proposed_name, const std::string& bytes) {
  // Blocks in the dialog; a failure ends on stderr.
  Outcome saved = save_download(proposed_name, bytes, desktop(), posix_file_system());
  // A download has no caller waiting for an answer; a cancelled dialog is no failure.
  if (!saved.ok() && saved.error() != texts::kSaveCancelled) std::cerr << saved.error() << std::endl;
}

}  // namespace ondrix::document_actions
