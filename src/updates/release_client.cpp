/*
 * Performs one blocking HTTPS GET with libcurl and passes the answer to the caller's two
 * callbacks. Header lines gather in a Transfer, the first body chunk triggers the head callback
 * through see_head, and an answer without a body triggers it after the transfer. A code returned
 * by either callback is kept in Transfer::stop and makes take_chunk accept nothing, which aborts
 * libcurl. release_get then reports that code instead of the general network failure.
 */
#include "updates/release_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace ondrix::updates {
namespace {

// State shared by release_get and the libcurl callbacks. The two function pointers borrow the
// caller's callbacks, which outlive the transfer because release_get does not return before it
// ends.
struct Transfer {
  CURL* curl = nullptr;
  const std::function<TransferStop(const AnswerHead&)>* on_head = nullptr;
  const std::function<TransferStop(std::string_view)>* on_chunk = nullptr;
  AnswerHead head;
  bool head_seen = false;
  TransferStop stop;
};

// curl_global_init runs once per process, even when several threads make their first request
// together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Turns " bytes 0-9/10\r\n" into "bytes 0-9/10"; text of nothing but blanks becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  std::size_t start = text.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : text.substr(start);
}

// libcurl passes one complete header line per call, without a terminating null, hence the explicit
// length. When a name repeats, the last value wins.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  // A new status line (an interim answer) starts the head again.
  if (line.rfind("HTTP/", 0) == 0) transfer->head.headers.clear();
  std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Lower-case names let callers look up "content-range" however the server wrote it. The cast
    // is needed because tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    transfer->head.headers[name] = trimmed(line.substr(colon + 1));
  }
  return size * count;
}

// The head is complete once the body begins, or once the transfer ends.
bool see_head(Transfer& transfer) {
  // Later chunks reuse the first verdict, so on_head runs once per transfer.
  if (transfer.head_seen) return !transfer.stop;
  transfer.head_seen = true;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.head.status);
  // libcurl reports -1 for an unknown length; head.length then stays empty, so callers can tell it
  // from a stated zero.
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) transfer.head.length = static_cast<std::uint64_t>(length);
  transfer.stop = (*transfer.on_head)(transfer.head);
  return !transfer.stop;
}

// Returning fewer bytes than were offered makes libcurl fail the transfer with a write error.
size_t take_chunk(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!see_head(*transfer)) return 0;
  transfer->stop = (*transfer->on_chunk)(std::string_view(data, size * count));
  return transfer->stop ? 0 : size * count;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

TransferStop release_get(const ReleaseSettings& settings, const std::string& url, const std::vector<std::string>& headers,
                         const std::function<TransferStop(const AnswerHead&)>& on_head,
                         const std::function<TransferStop(std::string_view)>& on_chunk) {
  global_init();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return "update_network";
  std::unique_ptr<curl_slist, ListFree> list;
  for (const std::string& header : headers) {
    // A failed append leaves the old list owned and freed by the pointer. On success the result
    // normally is the same list, so ownership is released before the reset, which would otherwise
    // free the list just extended.
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) return "update_network";
    list.release();
    list.reset(grown);
  }
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;

  CURL* c = curl.get();
  // The chain ends at the first option libcurl refuses, and no request is then sent. With
  // redirects off, a 3xx status reaches on_head like any other. NOSIGNAL keeps time-outs from
  // using signals, which matters in a program with threads.
  bool configured = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_CAPATH, settings.ca_path.empty() ? nullptr : settings.ca_path.c_str()) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count())) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings.request_timeout.count())) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_chunk) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (!configured) return "update_network";

  CURLcode done = curl_easy_perform(c);
  // Checked before the libcurl result, because a callback's stop also shows up there as a write
  // error.
  if (transfer.stop) return transfer.stop;
  if (done != CURLE_OK) return "update_network";
  // An answer with an empty body never reached take_chunk, so its head is judged here.
  if (!see_head(transfer)) return transfer.stop;
  return std::nullopt;
}

}  // namespace ondrix::updates
