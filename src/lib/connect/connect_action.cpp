#include "lib/connect/connect_action.h"

#include "lib/base/base64.h"
#include "lib/base/random_uuid.h"
#include "lib/base/utc_time.h"
#include "lib/connect/connect_status.h"
#include "lib/device/device_record.h"
#include "lib/service/service_client.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 5> kOperations = {"status", "number", "members", "member_update", "invite"};

// 16 random bytes in URL-safe Base64 without padding: 22 characters.
std::string random_nonce() {
  std::string bytes(16, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("source aléatoire indisponible");
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string text = base64_encode(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

std::string text_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The service's knowledge of a team only grows: an answer produced before the
// cached one must not undo it.
bool cached_is_newer(const json& cached, const json& fresh) {
  return text_member(cached, "checkedAt") > text_member(fresh, "checkedAt");
}

// Once a company is cached here, a status of another company never takes its
// place: the page refuses such a status, and the cost lock must not act on it.
bool other_company(const json& cached, const json& fresh) {
  const std::string registered = text_member(cached, "companyId");
  return !registered.empty() && text_member(fresh, "companyId") != registered;
}

// Puts the stored status beside the page's data, so the service can tell what
// this installation last knew.
Problem add_previous_status(FileSystem& fs, json& data) {
  Fallible<std::optional<json>> stored = read_connect_status(fs);
  if (!stored.ok()) return stored.error();
  if (stored.value()) data["previousStatus"] = *stored.value();
  return std::nullopt;
}

// Keeps the answer's status when it is the newest seen, or answers the cached
// one in its place.
Problem keep_newest_status(FileSystem& fs, json& answer) {
  json& fresh = answer["status"];
  Fallible<std::optional<json>> cached = read_connect_status(fs);
  if (cached.ok() && cached.value()) {
    if (cached_is_newer(*cached.value(), fresh)) {
      fresh = *cached.value();
      return std::nullopt;
    }
    if (other_company(*cached.value(), fresh)) return std::nullopt;
  }
  return write_connect_status(fs, fresh);
}

}  // namespace

Outcome connect_status(FileSystem& fs) {
  Fallible<std::optional<json>> stored = read_connect_status(fs);
  if (!stored.ok()) return Outcome::refusal(stored.error());
  return Outcome::answer(stored.value() ? *stored.value() : json(nullptr));
}

Outcome connect_action(FileSystem& fs, const ServiceSettings& service, const std::string& operation, json data) {
  if (std::find(kOperations.begin(), kOperations.end(), operation) == kOperations.end())
    return Outcome::refusal("Action Connect inconnue");
  Fallible<json> device = load_device_record(fs);
  if (!device.ok()) return Outcome::refusal(device.error());

  if (operation == "status" && data.is_object()) {
    if (Problem problem = add_previous_status(fs, data)) return Outcome::refusal(*problem);
  }
  const json payload = {
      {"actionId", random_uuid_v4()},
      {"action", "connect"},
      {"deviceId", device.value()["id"]},
      {"createdAt", rfc3339_utc(std::chrono::system_clock::now())},
      {"nonce", random_nonce()},
      {"operation", operation},
      {"data", std::move(data)},
  };
  const json request = {{"action", {{"kind", "ondrix-device-action"}, {"payload", payload}}}};
  Fallible<json> sent = service_post(service, "/v1/connect", request);
  if (!sent.ok()) return Outcome::refusal(sent.error());

  json answer = std::move(sent.value());
  if (answer.is_object() && answer.contains("status") && answer["status"].is_object()) {
    if (Problem problem = keep_newest_status(fs, answer)) return Outcome::refusal(*problem);
  }
  return Outcome::answer(std::move(answer));
}

}  // namespace ondrix
