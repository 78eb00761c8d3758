/*
 * Starts the page without hardware compositing and turns it on when it is first needed. A script
 * in the page watches for the first overlay and posts a message, whose handler changes the view's
 * policy. A second route, for automated runs, makes the same change when a load finishes.
 */
#include "webview_parts.h"

namespace ondrix {
namespace {

// The same name stands in the signal detail and in the script below; all three must change
// together, or the message never reaches its handler.
constexpr const char* kOverlayChannel = "ondrixFirstOverlay";

// Posts once, when #overlay-root first holds something: an overlay or a
// drawer is being shown.
constexpr const char* kOverlayWatch = R"JS((() => {
  const root = document.getElementById("overlay-root");
  if (!root) return;
  const watch = new MutationObserver(() => {
    if (!root.firstElementChild) return;
    watch.disconnect();
    window.webkit.messageHandlers.ondrixFirstOverlay.postMessage(null);
  });
  watch.observe(root, { childList: true });
})();)JS";

void take_up_compositing(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

void on_first_overlay(WebKitUserContentManager*, JSCValue*, gpointer view) { take_up_compositing(WEBKIT_WEB_VIEW(view)); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) take_up_compositing(view);
}

}  // namespace

// FALSE keeps a value already set in the environment. This must run before WebKit starts, since
// its processes take their environment from this one.
void paint_on_the_cpu() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

void take_up_compositing_with_first_overlay(WebKitUserContentManager* content, WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Connected before the channel is registered, so that no message can arrive without a listener.
  g_signal_connect(content, "script-message-received::ondrixFirstOverlay", G_CALLBACK(on_first_overlay), view);
  webkit_user_content_manager_register_script_message_handler(content, kOverlayChannel);
  // Injected at document end because the script looks for #overlay-root only once, and the element
  // must already be parsed.
  add_page_script(content, kOverlayWatch, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
}

void take_up_compositing_once_loaded(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace ondrix
