/*
 * Adds a script to the app's own pages, in the top frame only, by means of a null-terminated list
 * of allowed address patterns.
 */
#include "webview_parts.h"

namespace ondrix {

void add_page_script(WebKitUserContentManager* content, const char* source, WebKitUserScriptInjectionTime when) {
  const std::string pages = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The manager holds its own reference, so ours is dropped.
  webkit_user_script_unref(script);
}

}  // namespace ondrix
