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

// The page is forms, tables and text: its tiles paint quickly on the CPU,
// while painting them through GL first compiles a shader for every kind of
// drawing, which on a machine without a graphics driver (a virtual machine,
// a remote desktop) held the first frame back by seconds. WebKit reads the
// switch when its processes start, so it is set before any of them; a value
// the user set is kept.
void paint_on_the_cpu();

// The GL compositor is what starts slowest on such a machine and what holds
// most memory: bringing up EGL, compiling its shaders and clearing its
// textures cost the web process about as much CPU as the page's own work and
// some 60 MB. The page needs it only for the backdrop blur of its overlays,
// so the view draws without it until the first overlay or drawer is shown.
void take_up_compositing_with_first_overlay(WebKitUserContentManager* content, WebKitWebView* view);

// A WebDriver session's screenshots wait for the compositor's next frame,
// which a view drawing without it never sends once its page is still: a
// window driven for automation takes it up as soon as its page has loaded.
void take_up_compositing_once_loaded(WebKitWebView* view);

// Runs the script in the top frame of the app's own pages, never in another
// origin's.
void add_page_script(WebKitUserContentManager* content, const char* source, WebKitUserScriptInjectionTime when);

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
