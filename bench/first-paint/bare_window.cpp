// The floor the program's start-up is measured against: a GTK window of the
// program's size holding one web view that loads a trivial page, drawn with
// the same dark sidebar the program's shell shows first.
//
// Given a company's file, the page also reads its bytes and parses them once
// with JSON.parse, keeping the parsed company: the floor of opening that
// company, in time and in the web process's memory. It prints the times, in
// milliseconds, as one JSON line once the parse is done.
//
//   bare_window [company.snapshot.json]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kSidebar =
    "<!doctype html><html><body style=\"margin:0;background:#f5f6fb\">"
    "<div style=\"position:fixed;inset-block:0;width:244px;background:#101a31\"></div>";

// Read through the page's own origin, so the bytes come as a fetch of the
// page's would; the times go out through the title.
constexpr const char* kParse =
    "<script>(async () => {"
    "  const began = performance.now();"
    "  const text = await (await fetch('/company')).text();"
    "  const read = performance.now() - began;"
    "  const parsing = performance.now();"
    "  window.company = JSON.parse(text);"
    "  document.title = JSON.stringify({ readMs: read, parseMs: performance.now() - parsing, characters: text.length });"
    "})();</script>";

const char* company_file = nullptr;

std::string page() { return std::string(kSidebar) + (company_file ? kParse : "") + "</body></html>"; }

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  gchar* bytes = nullptr;
  gsize length = 0;
  if (path == "/company" && g_file_get_contents(company_file, &bytes, &length, nullptr)) {
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), "application/json");
    g_object_unref(stream);
    return;
  }
  const std::string html = page();
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html; charset=utf-8");
  g_object_unref(stream);
}

void print_times(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title && title[0] == '{') {
    std::printf("%s\n", title);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) company_file = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (company_file) {
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    g_signal_connect(view, "notify::title", G_CALLBACK(print_times), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page().c_str(), "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
