#pragma once

#include <nlohmann/json.hpp>

namespace ondrix::document_actions {

// The page's language for the texts of the host's own dialogs. The page keeps it in the company
// snapshot and saves it as soon as the user switches, so every snapshot loaded or saved tells it.
void note_page_language(const nlohmann::json& snapshot);
bool page_is_arabic();

// The French text, or its Arabic twin while the page is in Arabic.
const char* dialog_text(const char* french, const char* arabic);

}  // namespace ondrix::document_actions
