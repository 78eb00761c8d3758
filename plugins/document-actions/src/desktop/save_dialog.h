#pragma once

#include "document_action.h"

#include <string>

namespace ondrix::document_actions {

// Shows the desktop's save dialog on the UI thread, proposing the name and
// the kind's filters and asking before a file is replaced, and waits for the
// user's answer. Called from any thread but the UI thread.
SaveChoice ask_save_destination(const std::string& proposed_name, SaveKind kind);

}  // namespace ondrix::document_actions
