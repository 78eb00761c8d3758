/*
 * Sends one JSON request to the service over libcurl and turns the outcome into a parsed value or
 * an error text. service_post prepares the handle, and during the transfer libcurl calls on_header
 * and on_body, which fill one Exchange and can stop the transfer. Afterwards the flags in that
 * Exchange decide which failure is reported, and a complete answer goes to read_service_answer. A
 * separate helper derives the WebSocket origin from the same settings.
 */
#include "lib/service/service_client.h"

#include "lib/base/app_identity.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kUnreachable =
    "Le service Ondrix n’a pas pu être joint. Réessayez avec une connexion disponible.";
constexpr const char* kTooLarge = "Réponse du service Ondrix trop volumineuse";

struct HandleCloser {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange brought back, and why it stopped when it stopped early.
struct Exchange {
  // Borrowed from service_post, so that on_header can ask for the status and declared length while
  // the transfer runs.
  CURL* handle = nullptr;
  std::string body;
  // Set once a final head has arrived; it separates a service that was not reached from an answer
  // that broke off.
  bool head_received = false;
  bool too_large = false;
};

// The static is initialised once, even with several threads calling. A failed initialisation is
// remembered too, so every later request is refused before a handle is made.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The blank line ends a head; an interim 1xx head is followed by the real one.
// A declared length above the limit stops the exchange before any body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  // libcurl hands over one header line at a time without a terminating zero, so the length has to
  // bound it.
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
  // After an interim 100 the head still counts as not received, so a connection lost at that point
  // is reported as unreachable rather than unreadable.
  if (status < 200) return length;
  exchange->head_received = true;
  // Stays negative when no length is declared; the size check in on_body then bounds the answer
  // alone.
  curl_off_t declared = -1;
  curl_easy_getinfo(exchange->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > static_cast<curl_off_t>(kServiceAnswerLimit)) {
    exchange->too_large = true;
    // Returning a count other than the one given makes libcurl abort the transfer with an error.
    return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  // Tested before appending, so the body never grows past the limit; an answer of exactly the
  // limit is accepted.
  if (exchange->body.size() + length > kServiceAnswerLimit) {
    exchange->too_large = true;
    return 0;
  }
  exchange->body.append(data, length);
  return length;
}

Fallible<json> failure(std::string text) { return Fallible<json>::failure(std::move(text)); }

// Only the HTTPS protocol, the given authorities with full verification, no
// redirect followed; the environment's proxy, when set, is a tunnel that the
// verified TLS session passes through unread.
bool configure(CURL* handle, const ServiceSettings& settings, const std::string& url, const std::string& payload,
               curl_slist* headers, Exchange& exchange) {
  static const std::string user_agent = std::string("Ondrix-Dozezov/") + kVersion;
  const long time_limit = static_cast<long>(settings.time_limit.count());
  // The chain stops at the first option libcurl rejects and returns false, so no request goes out
  // with a protocol or certificate setting missing. Suppressing the CONNECT headers keeps a
  // proxy's own head from setting head_received. libcurl does not copy the payload or the header
  // list, so both must live until the transfer ends.
  return curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CAPATH, settings.ca_path.empty() ? nullptr : settings.ca_path.c_str()) ==
             CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, time_limit) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
}

}  // namespace

Fallible<json> service_post(const ServiceSettings& settings, const std::string& path, const json& body) {
  if (!curl_ready()) return failure("Préparation du service Ondrix impossible");
  std::unique_ptr<CURL, HandleCloser> handle(curl_easy_init());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // A header name with nothing after the colon removes the one libcurl would add, so a larger body
  // is not held back waiting for a 100 answer.
  if (headers) headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, HeaderListCloser> header_list(headers);
  const std::string url = settings.origin + path;
  // Invalid UTF-8 is replaced in the output; the default handler would throw.
  const std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
  Exchange exchange{.handle = handle.get()};
  if (!handle || !headers || !configure(handle.get(), settings, url, payload, headers, exchange))
    return failure("Préparation du service Ondrix impossible");

  const CURLcode sent = curl_easy_perform(handle.get());
  // Comes before the check of sent: a callback that stops the transfer also makes it fail, and
  // with the head received the answer would be reported as unreadable.
  if (exchange.too_large) return failure(kTooLarge);
  if (sent != CURLE_OK) {
    // A time-out in the middle of the body ends here too, so service_timeout is given only when no
    // final head arrived.
    if (exchange.head_received) return failure("Réponse du service Ondrix illisible");
    return failure(service_error(sent == CURLE_OPERATION_TIMEDOUT ? "service_timeout" : "network_unreachable",
                                 kUnreachable));
  }
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // Redirects are never followed: an answer pointing elsewhere did not come
  // from the service.
  if (status >= 300 && status < 400) return failure(service_error("network_unreachable", kUnreachable));

  // Other statuses, 4xx and 5xx included, count as a completed transfer for libcurl; their error
  // text is made from the body here.
  return read_service_answer(status, exchange.body);
}

Fallible<json> service_post(const std::string& path, const json& body) {
  return service_post(built_in_service_settings(), path, body);
}

std::string service_url(const ServiceSettings& settings) {
  std::string origin = settings.origin;
  const std::string from = "https://";
  const std::string to = "wss://";
  // The search resumes after the inserted text: a match at 0 replaces 8 characters with 6 and
  // continues from 6. An origin without a match is returned unchanged.
  for (size_t at = origin.find(from); at != std::string::npos; at = origin.find(from, at + to.size()))
    origin.replace(at, from.size(), to);
  return origin;
}

std::string service_url() { return service_url(built_in_service_settings()); }

}  // namespace ondrix
