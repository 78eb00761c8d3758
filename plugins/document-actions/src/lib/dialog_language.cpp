#include "dialog_language.h"

#include <atomic>

namespace ondrix::document_actions {
namespace {

// Written by the snapshot commands on the blocking pool, read by the dialog on the UI thread.
std::atomic<bool> arabic{false};

}  // namespace

// A snapshot without a language (none yet, or a refused shape) leaves the last one in force.
void note_page_language(const nlohmann::json& snapshot) {
  if (!snapshot.is_object()) return;
  const auto lang = snapshot.find("lang");
  if (lang == snapshot.end() || !lang->is_string()) return;
  arabic.store(lang->get_ref<const std::string&>() == "ar");
}

bool page_is_arabic() {
  return arabic.load();
}

const char* dialog_text(const char* french, const char* arabic_text) {
  return page_is_arabic() ? arabic_text : french;
}

}  // namespace ondrix::document_actions
