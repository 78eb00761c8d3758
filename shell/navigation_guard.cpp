/*
 * Keeps the view on the app's own pages. Each navigation is let through, turned into a download or
 * dropped according to its address, and requests for new windows are refused. In the policy
 * handler, TRUE means the decision has been made here and FALSE leaves it to WebKit.
 */
#include "webview_parts.h"

#include <string>
#include <string_view>

namespace ondrix {
namespace {

// A blob the page itself made (an <a download> of downloadFile) leaves as a
// download, which the shell saves only where the user chooses.
bool is_own_blob(const char* uri) {
  static const std::string prefix = std::string("blob:") + kAppOrigin + "/";
  return uri && std::string_view(uri).starts_with(prefix);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* request =
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
      const char* uri = webkit_uri_request_get_uri(request);
      if (is_app_uri(uri)) return FALSE;
      if (is_own_blob(uri)) {
        // The download then reaches the "download-started" handler that take_downloads connects to
        // the web context.
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Returning null tells WebKit that no new view was made, so the request to open one ends there.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace ondrix
