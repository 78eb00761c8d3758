#include "save_dialog.h"

#include "action_texts.h"
#include "dialog_language.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <optional>

namespace ondrix::document_actions {
namespace {

struct DialogCall {
  std::string proposed_name;
  SaveKind kind;
  std::promise<SaveChoice> answer;
};

void add_filter(GtkFileChooser* chooser, const char* name, std::initializer_list<const char*> patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const char* pattern : patterns) gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_chooser_add_filter(chooser, filter);
}

void add_filters(GtkFileChooser* chooser, SaveKind kind) {
  if (kind == SaveKind::Backup) {
    add_filter(chooser, dialog_text("Sauvegarde ONDRIX", "نسخة احتياطية ONDRIX"), {"*.ondrix"});
    return;
  }
  if (kind == SaveKind::Document) add_filter(chooser, dialog_text("Documents", "الوثائق"), {"*.pdf", "*.jpg", "*.jpeg", "*.png"});
  add_filter(chooser, dialog_text("Tous les fichiers", "كل الملفات"), {"*"});
}

// The program's window, so that the dialog stays above it and keeps the
// page from starting a second save while it is open.
GtkWindow* program_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(window)), "main") == 0) found = window;
  }
  g_list_free(windows);
  return found;
}

// The folder of the file last chosen in the dialog; only the UI thread,
// where every dialog is shown and answered, reads or sets it.
std::optional<std::filesystem::path>& last_folder() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

// Where the dialog opens: the last folder used, else the user's documents
// folder, else home; never the program's working folder.
void open_in_usual_folder(GtkFileChooser* chooser) {
  if (last_folder() && gtk_file_chooser_set_current_folder(chooser, last_folder()->c_str())) return;
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR) && gtk_file_chooser_set_current_folder(chooser, documents)) {
    return;
  }
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path) chosen = std::filesystem::path(path);
    g_free(path);
    if (chosen) last_folder() = chosen->parent_path();
    if (file) g_object_unref(file);
  }
  // A place without a local path (a remote location) cannot take the file.
  if (response == GTK_RESPONSE_ACCEPT && !chosen) {
    call->answer.set_value(SaveChoice::failure(texts::kCouldNotOpenOrPrint));
  } else {
    call->answer.set_value(SaveChoice::of(chosen));
  }
  delete call;
  g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      dialog_text("Enregistrer sous", "حفظ باسم"), program_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
      dialog_text("_Enregistrer", "_حفظ"), dialog_text("_Annuler", "_إلغاء"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, call->kind);
  open_in_usual_folder(chooser);
  gtk_file_chooser_set_current_name(chooser, call->proposed_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

SaveChoice ask_save_destination(const std::string& proposed_name, SaveKind kind) {
  auto* call = new DialogCall{proposed_name, kind, {}};
  std::future<SaveChoice> answer = call->answer.get_future();
  g_main_context_invoke(nullptr, show_dialog, call);
  return answer.get();
}

}  // namespace ondrix::document_actions
