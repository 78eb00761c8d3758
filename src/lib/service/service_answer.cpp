#include "lib/service/service_answer.h"

#include "lib/json/json_depth.h"

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kRefused = "Demande refusée par le service Ondrix";

std::string json_text(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A refused answer without a code of its own: a time-out and a refused
// identity may pass, any other client error is final for that request.
std::string code_without_answer_code(long status) {
  if (status == 408) return "service_timeout";
  if (status == 401) return "service_unavailable";
  return "service_refused";
}

}  // namespace

std::string service_error(const std::string& code, const std::string& message) {
  return "{\"code\":" + json_text(code) + ",\"message\":" + json_text(message) + "}";
}

std::string service_refusal(long status, const json& answer) {
  const auto member = [&](const char* key) -> const json* {
    if (!answer.is_object()) return nullptr;
    auto found = answer.find(key);
    return found != answer.end() && found->is_string() ? &*found : nullptr;
  };
  std::string code;
  if (status >= 500) code = "service_unavailable";
  else if (status == 429) code = "rate_limited";
  else if (const json* own = member("code")) code = own->get<std::string>();
  else code = code_without_answer_code(status);
  const json* error = member("error");
  return service_error(code, error ? error->get<std::string>() : kRefused);
}

Fallible<json> read_service_answer(long status, std::string_view body) {
  // An answer nested past any real one is as invalid as one that is not JSON:
  // every later step would copy and dump it recursively.
  BoundedJson answer = parse_json_within(body, kOutsideJsonDepth);
  if (!answer.value) {
    return Fallible<json>::failure(service_error("service_unavailable", "Réponse du service Ondrix invalide"));
  }
  if (status >= 200 && status < 300) return Fallible<json>::of(std::move(*answer.value));
  return Fallible<json>::failure(service_refusal(status, *answer.value));
}

}  // namespace ondrix
