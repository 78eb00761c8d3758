// The floor of the program's start-up with its own page: a GTK window of the
// program's size holding one web view drawn as the program's is (on the CPU,
// without accelerated compositing; otherwise default settings), which loads the
// same page files (dist/ and its pinned libraries) under the program's scheme and origin, its
// bridge a stand-in that answers each command with the answer the real host
// gave it (recorded beforehand), the snapshot included. What the program takes
// beyond this window is the host's and the shell's own.
//
//   page_window <project folder> <answers.json: {command: {"value": …} | {"error": …}}>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string project;
nlohmann::json libraries;  // page path -> file in the project, as the program embeds them

const char* content_type(const std::string& path) {
  auto ends = [&](const char* suffix) { return path.size() >= std::strlen(suffix) && path.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".webmanifest")) return "application/manifest+json";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* bytes = nullptr;
  gsize length = 0;
  const std::string file = libraries.contains(path) ? project + "/" + libraries[path].get<std::string>() : project + "/dist" + path;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &bytes, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), content_type(path));
  g_object_unref(stream);
}

// Answers parsed from their text at each call, as the real bridge's are.
std::string stand_in(const nlohmann::json& answers) {
  nlohmann::json texts = nlohmann::json::object();
  for (const auto& [name, answer] : answers.items()) texts[name] = answer.dump();
  return "(() => {\n  const answers = " + texts.dump() + R"JS(;
  const invoke = (name) => new Promise((resolve, reject) => setTimeout(() => {
    const answer = answers[String(name)];
    if (answer === undefined) return reject("Commande inconnue : " + name);
    const { value, error } = JSON.parse(answer);
    return error === undefined ? resolve(value) : reject(error);
  }, 0));
  Object.defineProperty(window, "__ONDRIX__", { value: Object.freeze({ invoke, listen: () => () => {} }) });
})();)JS";
}

}  // namespace

int main(int argc, char** argv) {
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  gtk_init(&argc, &argv);
  if (argc < 3) {
    g_printerr("usage: page_window <project folder> <answers.json>\n");
    return 2;
  }
  project = argv[1];
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  };
  libraries = read(project + "/tools/page-libraries.json");
  const std::string script = stand_in(read(argv[2]));

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "ondrix", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ondrix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ondrix");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "page window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "ondrix://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
