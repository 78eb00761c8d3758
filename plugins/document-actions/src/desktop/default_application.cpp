/*
 * Converts the path to a file URI, which needs an absolute path, and launches its default handler
 * through GIO.
 */
#include "default_application.h"

#include "action_texts.h"

#include <gio/gio.h>

namespace ondrix::document_actions {

Problem open_with_default_application(const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  // A null uri skips the launch, keeping error free.
  bool launched = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (error) g_error_free(error);
  if (!launched) return texts::kCouldNotOpenOrPrint;
  return std::nullopt;
}

}  // namespace ondrix::document_actions
