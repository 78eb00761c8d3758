// libFuzzer target over what a server sends: the first byte chooses a
// service answer (then a status byte and the body), a release manifest's
// text as fetched, or a payload signed here with the target's own key (so
// the payload's own checks and the release selection are reached). Every
// input must give a value or one of the texts, and whatever is accepted must
// survive what the program then does with it (written out as the bridge
// answers the page, kept in pending.json and verified again) on this
// thread's ordinary stack.

#include "lib/base/base64.h"
#include "lib/json/json_depth.h"
#include "lib/service/service_answer.h"
#include "updates/release_manifest.h"

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using nlohmann::json;

namespace {

EVP_PKEY* key = nullptr;
std::string public_der;

ondrix::updates::ReleaseSettings settings() {
  ondrix::updates::ReleaseSettings made;
  made.origin = "https://releases.test";
  made.public_key_der = public_der;
  made.running_version = "0.12.4";
  made.platform = "linux";
  return made;
}

std::string sign(std::string_view bytes) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  EVP_DigestSign(context, nullptr, &length, data, bytes.size());
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length, data, bytes.size());
  EVP_MD_CTX_free(context);
  signature.resize(length);
  return signature;
}

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// The bridge writes every answer out whole; nothing accepted may nest past
// what outside JSON may.
void answered(const json& value) {
  require(!ondrix::nests_deeper_than(value, ondrix::kOutsideJsonDepth));
  (void)json{{"value", value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void service_answer(std::string_view rest) {
  static constexpr std::array<long, 12> kStatuses = {200, 201, 204, 299, 400, 401, 404, 408, 409, 429, 500, 503};
  if (rest.empty()) return;
  const long status = kStatuses[static_cast<unsigned char>(rest[0]) % kStatuses.size()];
  ondrix::Fallible<json> answer = ondrix::read_service_answer(status, rest.substr(1));
  if (answer.ok()) {
    require(status < 300);
    answered(answer.value());
    return;
  }
  // A service error text is the JSON of exactly a code and a message.
  const json text = json::parse(answer.error(), nullptr, false);
  require(text.is_object() && text.size() == 2 && text["code"].is_string() && text["message"].is_string());
}

void fetched_manifest(std::string_view text) {
  ondrix::updates::UpdateStep<json> envelope = ondrix::updates::read_release_manifest(text);
  if (!envelope.ok()) return;
  answered(envelope.value());
  const json kept = ondrix::updates::signed_members(envelope.value());
  require(kept.size() <= 3);
  (void)ondrix::updates::verify_release_manifest(envelope.value(), public_der);
}

void signed_payload(std::string_view payload) {
  const json envelope = {{"format", 1}, {"payload", ondrix::base64_encode(std::string(payload))},
                         {"signature", ondrix::base64_encode(sign(payload))}};
  ondrix::updates::UpdateStep<json> verified = ondrix::updates::verify_release_manifest(envelope, public_der);
  if (!verified.ok()) {
    require(verified.error() == "update_invalid");
    return;
  }
  // As check_update answers the page, and as pending.json is read again.
  answered(json{{"notes", verified.value().value("notes", json())}});
  const std::string pending = ondrix::updates::signed_members(envelope).dump();
  ondrix::updates::UpdateStep<json> reread = ondrix::updates::read_release_manifest(pending);
  require(reread.ok());
  ondrix::updates::UpdateStep<json> again = ondrix::updates::verify_release_manifest(reread.value(), public_der);
  require(again.ok() && again.value() == verified.value());

  const ondrix::updates::ReleaseSettings release = settings();
  ondrix::updates::UpdateStep<json> entry = ondrix::updates::select_release(verified.value(), release);
  if (!entry.ok()) return;
  const std::string version = verified.value()["version"];
  require(entry.value()["fileName"] == ondrix::updates::expected_file_name(version, release.platform));
  require(entry.value()["url"] == release.origin + "/official-releases/" + version + "/" +
                                      ondrix::updates::expected_file_name(version, release.platform));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  key = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  std::size_t length = 0;
  OSSL_ENCODER_CTX* encoder = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific", nullptr);
  OSSL_ENCODER_to_data(encoder, &der, &length);
  OSSL_ENCODER_CTX_free(encoder);
  public_der.assign(reinterpret_cast<char*>(der), length);
  OPENSSL_free(der);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: service_answer(rest); break;
    case 1: fetched_manifest(rest); break;
    default: signed_payload(rest); break;
  }
  return 0;
}
