#include "webview_parts.h"

#include <glib/gstdio.h>

#include <string>

namespace ondrix {
namespace {

// One download on its way: it lands in a private folder at once, whatever
// the page does meanwhile (it may release the blob's address after a second),
// and is handed over only once it is whole.
struct Download {
  const DownloadHandler* handler;
  std::string name;
  std::string folder;
  std::string file;
  bool failed = false;
};

// Only the last part of the proposed name, so that it can never point the
// save dialog at another folder.
std::string proposed_name(const char* suggested) {
  gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "telechargement");
  std::string name = base;
  g_free(base);
  return name == "." || name == "/" || name == ".." ? "telechargement" : name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<Download*>(data);
  state->name = proposed_name(suggested);
  gchar* folder = g_dir_make_tmp("ondrix-download-XXXXXX", nullptr);
  if (!folder) {
    state->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  state->folder = folder;
  g_free(folder);
  state->file = state->folder + "/download";
  gchar* uri = g_filename_to_uri(state->file.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Download*>(data)->failed = true; }

// Emitted last, after a failure too.
void on_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<Download*>(data);
  gchar* bytes = nullptr;
  gsize length = 0;
  bool read = !state->failed && !state->file.empty() && g_file_get_contents(state->file.c_str(), &bytes, &length, nullptr);
  std::string contents = read ? std::string(bytes, length) : std::string();
  g_free(bytes);
  if (!state->file.empty()) g_unlink(state->file.c_str());
  if (!state->folder.empty()) g_rmdir(state->folder.c_str());
  if (read) (*state->handler)(state->name, std::move(contents));
  g_signal_handlers_disconnect_by_data(download, state);
  delete state;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto* handler = static_cast<const DownloadHandler*>(data);
  if (!*handler) {
    webkit_download_cancel(download);
    return;
  }
  auto* state = new Download{handler, {}, {}, {}};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void take_downloads(WebKitWebContext* web_context, DownloadHandler handler) {
  // Lives as long as the web context, that is for the whole run.
  auto* kept = new DownloadHandler(std::move(handler));
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), kept);
}

}  // namespace ondrix
