#pragma once

// The pieces of the shell that speak GTK and WebKit; nothing outside shell/
// includes this header.

#include "context.h"
#include "dispatch.h"

#include <webkit2/webkit2.h>

#include <string>

namespace ondrix {

void register_asset_protocol(WebKitWebContext* web_context, const ShellContext& context);

// Refuses navigation away from the app's origin and every new window.
void guard_navigation(WebKitWebView* view);

// Connects the page's calls to the dispatcher and the host's events to the
// page's listeners.
void install_bridge(WebKitUserContentManager* content, WebKitWebView* view, const Dispatcher& dispatcher,
                    const std::string& window_label);

// Drops every later answer and event: the window is going, and what workers
// still send must not reach its web view.
void close_bridge();

// Lets a WebDriver session drive the one window; only with "--automation".
void allow_automation(WebKitWebContext* web_context, WebKitWebView* view, const ShellContext& context);

}  // namespace ondrix
