#pragma once

#include "document_request.h"

#include <string>

namespace ondrix::document_actions {

// The action of the running program: the desktop's save dialog, default
// application and printer, and this user's temporary documents, of which
// those left by an earlier run are removed here, once, at start.
DocumentAction desktop_document_action();

// Saves a finished page download where the user chooses; blocks until the
// dialog closes, so it runs on the blocking pool.
void save_page_download(const std::string& proposed_name, const std::string& bytes);

}  // namespace ondrix::document_actions
