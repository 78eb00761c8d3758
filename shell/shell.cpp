/*
 * Builds the window and its web view from a ShellContext, then runs the GTK main loop until the
 * program ends. The builder methods collect plugins and handlers, and run sets up the dispatcher,
 * web context, view and window in that order before it loads the page. The signal handlers share
 * one FirstLoad record, which run reads after the loop to choose the exit code. A failure on the
 * way prints a message and returns kStartupFailure.
 */
#include "shell.h"

#include "webview_parts.h"

#include <cstring>
#include <iostream>
#include <memory>

namespace ondrix {
namespace {

bool wants_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  return false;
}

void set_icon(GtkWindow* window, const std::optional<std::string>& png) {
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  // Closing the loader ends the decoding, so the image counts as loaded only if both the write and
  // the close succeed.
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
  // A broken icon leaves the window without one; start-up goes on.
  if (loaded) {
    // The pixbuf belongs to the loader; the window takes its own reference before the loader is
    // released below.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

WebKitWebContext* make_web_context(const ShellContext& context) {
  std::string cache = context.website_data_folder + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", context.website_data_folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  // The web context keeps its own reference to the data manager.
  g_object_unref(data);
  // A date field lays its parts out in the web view's language, which is the
  // desktop's locale unless set: on an English desktop a Tunisian user would
  // type month/day/year. Both of the page's languages read day/month/year,
  // and the field's value stays an ISO date.
  const gchar* const languages[] = {"fr-TN", nullptr};
  webkit_web_context_set_preferred_languages(web_context, languages);
  return web_context;
}

WebKitWebView* make_view(WebKitWebContext* web_context, WebKitUserContentManager* content, bool automation) {
  // These three properties can be set only at construction, hence g_object_new with the whole set.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "is-controlled-by-automation", automation, nullptr));
  if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) return nullptr;
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef ONDRIX_INSPECTOR
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

// What start-up watches until the page's first load has finished.
struct FirstLoad {
  // Set by "load-failed". WebKit reports a failed load as finished too, and this flag tells the
  // two apart.
  bool failed = false;
  bool finished = false;
  bool window_closed = false;
  // Holds the message for an early end of the web process; its presence makes run return
  // kStartupFailure.
  std::optional<std::string> web_process_ended;
};

void on_window_destroyed(GtkWidget*, gpointer data) {
  // Set before anything else, so that the web process ending along with the window is not taken
  // for a failed start.
  static_cast<FirstLoad*>(data)->window_closed = true;
  close_bridge();
  gtk_main_quit();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<FirstLoad*>(data)->failed = true;
  // FALSE lets WebKit go on to show its own error page.
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* first = static_cast<FirstLoad*>(data);
  if (event == WEBKIT_LOAD_FINISHED && !first->failed) first->finished = true;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "the web process crashed before the page loaded";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "the web process exceeded its memory limit before the page loaded";
    default: return "the web process ended before the page loaded";
  }
}

// A web process that ends before the page's first load (a crash, a refused
// sandbox) would leave a blank window with no word: start-up fails instead.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* first = static_cast<FirstLoad*>(data);
  // A window closed during the load takes its web process with it: no failure.
  if (first->finished || first->window_closed || first->web_process_ended) return;
  // Setting the text also makes any later termination signal return early above, so the first
  // reason is the one reported.
  first->web_process_ended = termination_text(reason);
  close_bridge();
  gtk_main_quit();
}

}  // namespace

void request_exit() {
  // The quit is queued on the main loop rather than made here, so a caller on another thread can
  // ask for it too. G_SOURCE_REMOVE makes it run once.
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

ShellBuilder& ShellBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  // A second call replaces the earlier handler, whereas plugins add up.
  handler_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::download_handler(DownloadHandler handler) {
  // If no handler is ever given, each download is cancelled as it starts.
  downloads_ = std::move(handler);
  return *this;
}

int ShellBuilder::run(const ShellContext& context, int argc, char** argv) {
  std::unique_ptr<Dispatcher> dispatcher;
  try {
    // Resolving the permissions may throw; doing it first means a bad configuration ends the run
    // before any window or web context exists. The plugins and handler are copied, so the builder
    // keeps its own.
    dispatcher = std::make_unique<Dispatcher>(plugins_, context.capabilities, handler_);
  } catch (const std::exception& e) {
    std::cerr << "Ondrix n’a pas pu démarrer: " << e.what() << std::endl;
    return kStartupFailure;
  }
  // Read before gtk_init_check, which may remove arguments it recognises from argv.
  bool automation = wants_automation(argc, argv);
  // The environment must be set before GTK and WebKit start up.
  paint_on_the_cpu();
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "Ondrix n’a pas pu démarrer: aucun affichage graphique n’est disponible" << std::endl;
    return kStartupFailure;
  }

  WebKitWebContext* web_context = make_web_context(context);
  // Done before the page is loaded, so that its first request to such a host already finds the
  // exception.
  if (std::optional<std::string> refused = allow_certificate_exceptions(web_context, context.certificate_exceptions)) {
    std::cerr << "Ondrix n’a pas pu démarrer: " << *refused << std::endl;
    return kStartupFailure;
  }
  register_asset_protocol(web_context, context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = make_view(web_context, content, automation);
  if (!view) {
    std::cerr << "Failed to setup app: the web view could not be created" << std::endl;
    return kStartupFailure;
  }
  take_up_compositing_with_first_overlay(content, view);
  // The bridge is given the dispatcher by reference; run owns it until after the main loop has
  // ended and the bridge is closed.
  install_bridge(content, view, *dispatcher, context.window.label);
  for (const std::string& source : context.start_scripts)
    add_page_script(content, source.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  guard_navigation(view);
  take_downloads(web_context, downloads_);
  if (automation) {
    allow_automation(web_context, view, context);
    // Under automation compositing starts with the first finished load, without waiting for an
    // overlay.
    take_up_compositing_once_loaded(view);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) {
    std::cerr << "Failed to setup app: the window could not be created" << std::endl;
    return kStartupFailure;
  }
  gtk_widget_set_name(window, context.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), context.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  GdkGeometry minimum{};
  minimum.min_width = context.window.min_width;
  minimum.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  set_icon(GTK_WINDOW(window), context.icon_png);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Lives on this stack frame while the signal handlers hold its address, so it must stay in scope
  // until gtk_main returns.
  FirstLoad first;
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &first);
  // A web view asked to close (a driver ending its session) closes the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  print_on_a4(view, GTK_WINDOW(window));

  // Connected before the load starts, so that no early failure or termination goes unseen.
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &first);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &first);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &first);

  std::string page = std::string(kAppOrigin) + "/" + context.window.page;
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  // request_exit ends the loop without destroying the window, so the bridge is closed here as
  // well. After a closed window this is a second call, which close_bridge has to tolerate.
  close_bridge();
  if (first.web_process_ended) {
    std::cerr << "Failed to setup app: " << *first.web_process_ended << std::endl;
    return kStartupFailure;
  }
  return 0;
}

}  // namespace ondrix
