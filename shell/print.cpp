#include "webview_parts.h"

namespace ondrix {
namespace {

struct PrintTarget {
  GtkWindow* window;
};

// The page lays each sheet out as one 210 x 297 mm image; any margin of the
// printer's default setup would shrink or split it.
GtkPageSetup* a4_without_margins() {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
  return setup;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* target = static_cast<PrintTarget*>(data);
  GtkPageSetup* setup = a4_without_margins();
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(setup);
  webkit_print_operation_run_dialog(operation, target->window);
  return TRUE;
}

}  // namespace

void print_on_a4(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "print", G_CALLBACK(on_print), new PrintTarget{window});
}

}  // namespace ondrix
