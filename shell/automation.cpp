/*
 * Lets a WebDriver session drive the window that is already open. allow_automation switches
 * automation on for the web context and waits for a session; when one starts, it is given the
 * application's name and a handler that answers its request for a web view.
 */
#include "webview_parts.h"

namespace ondrix {
namespace {

struct Automation {
  WebKitWebView* view;
  std::string name;
  std::string version;
};

// Answers with the existing view, so the session works on the application's own page.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  // The driver matches its capabilities' browserName against this name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* web_context, WebKitWebView* view, const ShellContext& context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  // On the heap because both signal handlers use it after this function has returned.
  auto* automation = new Automation{view, context.product_name, context.version};
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace ondrix
