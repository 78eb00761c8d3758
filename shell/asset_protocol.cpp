/*
 * Serves the embedded front end to the web view under the application's own scheme. For each
 * request, serve() turns the URI into a table key, finds and decompresses the entry, and passes
 * the bytes to finish(), which builds the whole WebKit response. A foreign host, an unknown path
 * and an entry that does not decompress all end in the same 404.
 */
#include "webview_parts.h"

#include <libsoup/soup.h>

namespace ondrix {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& type, const std::string* policy) {
  // g_bytes_new copies the body, so the response does not depend on the string, which ends with
  // this call.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The header map replaces the whole set, Content-Type included: without it
  // the page would refuse its own scripts.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  // The response takes ownership of the headers here, which is why they have no unref below,
  // unlike the other three objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const ShellContext*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool own_host = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  // The path belongs to the GUri, so the key must be made as a string of its own before the unref.
  std::string key = uri ? asset_key(g_uri_get_path(uri)) : "";
  if (uri) g_uri_unref(uri);

  const AssetEntry* entry = own_host ? context.assets.find(key) : nullptr;
  std::optional<std::string> body = entry ? decompress(*entry) : std::nullopt;
  if (!body) {
    finish(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8", nullptr);
    return;
  }
  std::string type = content_type(key);
  // Compared as a prefix, because the type goes on with its charset. Only HTML carries the content
  // security policy.
  bool page = type.rfind("text/html", 0) == 0;
  finish(request, 200, "OK", std::move(*body), type, page ? &context.content_security_policy : nullptr);
}

}  // namespace

void register_asset_protocol(WebKitWebContext* web_context, const ShellContext& context) {
  // The scheme handler keeps this pointer with no destroy notify, so the context must outlive the
  // web context's use of the scheme. serve() reads it back as const.
  webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve, const_cast<ShellContext*>(&context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace ondrix
