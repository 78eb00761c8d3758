#pragma once

// The pieces of the shell that speak GTK and WebKit; nothing outside shell/
// includes this header.

#include "context.h"
#include "dispatch.h"
#include "shell.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

namespace ondrix {

void register_asset_protocol(WebKitWebContext* web_context, const ShellContext& context);

// Makes the web view accept each exception's certificate for its host; the
// reason when one cannot be accepted.
std::optional<std::string> allow_certificate_exceptions(WebKitWebContext* web_context,
                                                        const std::vector<CertificateException>& exceptions);

// Refuses navigation away from the app's origin and every new window.
void guard_navigation(WebKitWebView* view);

// Connects the page's calls to the dispatcher and the host's events to the
// page's listeners.
void install_bridge(WebKitUserContentManager* content, WebKitWebView* view, const Dispatcher& dispatcher,
                    const std::string& window_label);

// Catches every download of the page into a private folder, hands the
// finished file to the handler and removes it; a download never lands in a
// folder the user did not choose.
void take_downloads(WebKitWebContext* web_context, DownloadHandler handler);

// The page's print request opens the print dialog on A4 sheets without
// margins, so that each page image fills one sheet.
void print_on_a4(WebKitWebView* view, GtkWindow* window);

// Drops every later answer and event: the window is going, and what workers
// still send must not reach its web view.
void close_bridge();

// Lets a WebDriver session drive the one window; only with "--automation".
void allow_automation(WebKitWebContext* web_context, WebKitWebView* view, const ShellContext& context);

}  // namespace ondrix
