#include "lib/support/support_request.h"

#include "lib/base/random_uuid.h"
#include "lib/base/utc_time.h"
#include "lib/device/device_record.h"
#include "lib/files/local_json.h"
#include "lib/service/service_client.h"

#include <algorithm>
#include <array>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kRequestKind = "ondrix-support-request";
constexpr std::array<const char*, 9> kOperations = {"hours",      "list", "create", "reply",  "detail",
                                                    "attachment", "read", "stream", "handoff"};

bool known_operation(const std::string& operation) {
  return std::find(kOperations.begin(), kOperations.end(), operation) != kOperations.end();
}

// The data's size as it travels; nothing when they cannot be written as JSON.
std::optional<std::size_t> sent_length(const json& data) {
  try {
    return compact_json(data).size();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The support record P inside its envelope, which names its kind and the
// installation that sends it.
json support_envelope(const json& device_id, const std::string& operation, const json& data) {
  const json record = {
      {"purpose", kRequestKind},
      {"operation", operation},
      {"data", data},
      {"requestId", random_uuid_v4()},
      {"createdAt", rfc3339_utc(std::chrono::system_clock::now())},
  };
  return {{"envelope", {{"kind", kRequestKind}, {"deviceId", device_id}, {"payload", record}}}};
}

// Only the host knows where the stream is: an address the service names
// itself is replaced, so the page connects nowhere else.
void add_stream_address(const ServiceSettings& service, json& answer) {
  if (!answer.is_object()) return;
  auto available = answer.find("available");
  if (available == answer.end() || !available->is_boolean() || !available->get<bool>()) return;
  answer["url"] = support_stream_address(service);
}

}  // namespace

std::string support_stream_address(const ServiceSettings& service) {
  return service_url(service) + "/v1/support/stream";
}

Outcome support_request(FileSystem& fs, const ServiceSettings& service, const std::string& operation,
                        const json& data) {
  if (!known_operation(operation)) return Outcome::refusal("support_forbidden");
  std::optional<std::size_t> length = sent_length(data);
  if (!length) return Outcome::refusal("support_invalid");
  if (*length > kSupportDataLimit) return Outcome::refusal("support_attachment_large");

  Fallible<json> device = load_device_record(fs);
  if (!device.ok()) return Outcome::refusal(device.error());
  Fallible<json> sent = service_post(service, "/v1/support", support_envelope(device.value()["id"], operation, data));
  if (!sent.ok()) return Outcome::refusal(sent.error());
  json answer = std::move(sent.value());
  if (operation == "stream") add_stream_address(service, answer);
  return Outcome::answer(std::move(answer));
}

}  // namespace ondrix
