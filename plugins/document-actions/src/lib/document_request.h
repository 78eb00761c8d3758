#pragma once

#include "lib/base/outcome.h"

#include <functional>
#include <optional>
#include <string>

namespace ondrix::document_actions {

enum class Action { Save, Open, Print };

// What a command hands to the desktop action: the Base64 text as received,
// the proposed name, the MIME type where the command carries one.
struct DocumentActionRequest {
  std::string data_base64;
  std::string file_name;
  std::optional<std::string> mime_type;
  Action action;
};

// Runs one request to its end on a blocking thread; the dialog of a save may
// stay open as long as the user leaves it.
using DocumentAction = std::function<Outcome(const DocumentActionRequest&)>;

// The answer of every action that succeeded.
inline Outcome action_done(const std::string& clean_name) {
  return Outcome::answer({{"fileName", clean_name}, {"opened", true}});
}

}  // namespace ondrix::document_actions
