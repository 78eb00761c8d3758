/*
 * Turns the fetched manifest text into one release entry that may be downloaded. The envelope
 * carries a base64 payload and signature; the signature is checked over the decoded payload bytes
 * before those bytes are parsed as JSON. The verified payload then goes to select_release, which
 * narrows it to the platform's entry and compares its URL and file name with values rebuilt from
 * the settings and version. The functions keep no state and report failures as update codes.
 */
#include "updates/release_manifest.h"

#include "lib/base/base64.h"
#include "lib/json/json_depth.h"
#include "updates/version.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/decoder.h>

#include <memory>

namespace ondrix::updates {
namespace {

using nlohmann::json;

// The signed payload must carry this text, so another document signed with the same key does not
// pass as a release manifest.
constexpr const char* kPurpose = "ondrix-official-release-v1";
constexpr std::size_t kMinimumModulusBits = 2048;

template <class T>
UpdateStep<T> code(const char* failure) {
  return UpdateStep<T>::failure(failure);
}

// The JSON library stores parsed non-negative integers as unsigned, while values built in code may
// be signed; both are accepted. A number written as 3.0 is a float and is refused.
bool is_non_negative_integer(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Accepts exactly 64 hexadecimal digits in either letter case.
bool is_hex64(const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Decodes a bare RSAPublicKey structure, not the wrapped form that also names the algorithm.
// Answers null for undecodable data or a modulus below the minimum.
std::unique_ptr<EVP_PKEY, KeyFree> rsa_public_key(const std::string& der) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY,
                                                            nullptr, nullptr);
  if (!decoder) return nullptr;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t length = der.size();
  // The decoder lowers length by what it consumed, so requiring zero refuses bytes after the key.
  bool decoded = OSSL_DECODER_from_data(decoder, &data, &length) == 1 && length == 0;
  OSSL_DECODER_CTX_free(decoder);
  // Ownership is taken before the checks, so a key that is then refused is still freed.
  std::unique_ptr<EVP_PKEY, KeyFree> owned(key);
  if (!decoded || !owned || EVP_PKEY_get_bits(owned.get()) < static_cast<int>(kMinimumModulusBits)) return nullptr;
  return owned;
}

bool signature_verifies(const std::string& payload, const std::string& signature, const std::string& key_der) {
  std::unique_ptr<EVP_PKEY, KeyFree> key = rsa_public_key(key_der);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // Belongs to the digest context and is freed with it, so it gets no owner here.
  EVP_PKEY_CTX* key_context = nullptr;
  if (!context || EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, key.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1) return false;
  // OpenSSL answers 1 for a match, 0 for a mismatch and may answer a negative value for an error,
  // so the test is for 1 and not for non-zero.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
}

// The desktop platforms this host can run on; each reads the payload's
// entry of its own name.
const char* platform_suffix(const std::string& platform) {
  if (platform == "windows") return "Windows-x64.exe";
  if (platform == "linux") return "Linux-x64.run";
  // A platform without a suffix, such as "android", makes select_release answer "update_platform".
  return nullptr;
}

// The pointer leads into payload and is valid only while payload lives unchanged.
const json* release_entry(const json& payload, const std::string& platform) {
  auto found = payload.find(platform);
  return found == payload.end() ? nullptr : &*found;
}

bool is_newer(const Version& candidate, const Version& running) { return candidate > running; }

}  // namespace

// Version "1.4.0" on "linux" gives "Ondrix-1.4.0-Linux-x64.run". An unknown platform leaves the
// name ending in a dash; select_release turns such platforms away before it calls this.
std::string expected_file_name(const std::string& version, const std::string& platform) {
  const char* suffix = platform_suffix(platform);
  return std::string("Ondrix-") + version + "-" + (suffix ? suffix : "");
}

UpdateStep<json> read_release_manifest(std::string_view body) {
  // Only the signed payload is vouched for; the rest of the envelope may be
  // anything a server or a proxy put there, nested as deep as it liked.
  BoundedJson parsed = parse_json_within(body, kOutsideJsonDepth);
  if (!parsed.value) return code<json>("update_invalid");
  return UpdateStep<json>::of(std::move(*parsed.value));
}

// Members are copied without checking their types, and a missing one is left out rather than
// stored as null. verify_release_manifest judges the result when it is read back.
json signed_members(const json& envelope) {
  json kept = json::object();
  if (!envelope.is_object()) return kept;
  for (const char* key : {"format", "payload", "signature"}) {
    if (auto found = envelope.find(key); found != envelope.end()) kept[key] = *found;
  }
  return kept;
}

// Failures up to and including the signature check answer "update_signature"; once the bytes are
// proved, a payload with wrong content answers "update_invalid".
UpdateStep<json> verify_release_manifest(const json& envelope, const std::string& public_key_der) {
  if (!envelope.is_object()) return code<json>("update_signature");
  auto format = envelope.find("format");
  if (format == envelope.end() || !format->is_number_integer() || format->get<std::int64_t>() != 1) {
    return code<json>("update_signature");
  }
  // The text's size is limited before decoding, so an oversized payload costs no decoding or
  // hashing.
  auto payload_text = envelope.find("payload");
  if (payload_text == envelope.end() || !payload_text->is_string() ||
      payload_text->get_ref<const std::string&>().size() > kPayloadTextLimit) {
    return code<json>("update_signature");
  }
  std::optional<std::string> payload = base64_decode(payload_text->get_ref<const std::string&>());
  if (!payload) return code<json>("update_signature");
  auto signature_text = envelope.find("signature");
  // A missing or non-text signature is treated as empty text and takes the same decode and verify
  // path as a wrong one.
  std::string written = signature_text != envelope.end() && signature_text->is_string()
                            ? signature_text->get<std::string>()
                            : std::string();
  std::optional<std::string> signature = base64_decode(written);
  if (!signature || !signature_verifies(*payload, *signature, public_key_der)) return code<json>("update_signature");

  BoundedJson bounded = parse_json_within(*payload, kOutsideJsonDepth);
  if (!bounded.value || !bounded.value->is_object()) return code<json>("update_invalid");
  json parsed = std::move(*bounded.value);
  // Answers false for a missing member or one that is not text, so the comparison does not throw.
  auto text_is = [&](const char* key, const char* expected) {
    auto found = parsed.find(key);
    return found != parsed.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
  };
  if (!text_is("purpose", kPurpose) || !text_is("channel", "stable")) return code<json>("update_invalid");
  auto version = parsed.find("version");
  // Later code reads the version as a string without checking its type again, which relies on this
  // test.
  if (version == parsed.end() || !version->is_string() || !parse_version(version->get_ref<const std::string&>())) {
    return code<json>("update_invalid");
  }
  for (const char* key : {"businessSchema", "syncProtocol"}) {
    auto found = parsed.find(key);
    if (found == parsed.end() || !is_non_negative_integer(*found)) return code<json>("update_invalid");
  }
  return UpdateStep<json>::of(std::move(parsed));
}

// Expects a payload from verify_release_manifest and returns a copy of the platform's entry. The
// order of the checks decides which code is answered when several things are wrong.
UpdateStep<json> select_release(const json& payload, const ReleaseSettings& settings) {
  if (!platform_suffix(settings.platform)) return code<json>("update_platform");
  const json* found = release_entry(payload, settings.platform);
  // A missing or malformed entry becomes an empty object, which has no version and so ends in
  // "update_not_newer" below.
  const json entry = found && found->is_object() ? *found : json::object();

  auto version = payload.find("version");
  auto entry_version = entry.find("version");
  if (version == payload.end() || !version->is_string() || entry_version == entry.end() ||
      !entry_version->is_string() || *entry_version != *version) {
    return code<json>("update_not_newer");
  }
  const std::string& release = version->get_ref<const std::string&>();
  std::optional<Version> candidate = parse_version(release);
  std::optional<Version> running = parse_version(settings.running_version);
  if (!candidate || !running) return code<json>("update_invalid");
  // An equal version is refused too, so the running release is not offered again.
  if (!is_newer(*candidate, *running)) return code<json>("update_not_newer");

  const std::string file_name = expected_file_name(release, settings.platform);
  // For version 1.4.0 on Linux, the origin is followed by
  // "/official-releases/1.4.0/Ondrix-1.4.0-Linux-x64.run". The entry must match exactly, so the
  // manifest cannot name another host, path or local file name.
  const std::string url = settings.origin + "/official-releases/" + release + "/" + file_name;
  auto entry_url = entry.find("url");
  auto entry_file = entry.find("fileName");
  if (entry_url == entry.end() || entry_file == entry.end() || *entry_url != url || *entry_file != file_name) {
    return code<json>("update_source");
  }
  // The lower bound of 1 matters beyond this check: the download computes total - 1 for the last
  // byte of its range. The upper bound is 200 MiB.
  auto bytes = entry.find("bytes");
  if (bytes == entry.end() || !is_non_negative_integer(*bytes) || bytes->get<std::uint64_t>() < 1 ||
      bytes->get<std::uint64_t>() > kPackageLimit) {
    return code<json>("update_invalid");
  }
  auto digest = entry.find("sha256");
  if (digest == entry.end() || !is_hex64(*digest)) return code<json>("update_invalid");
  return UpdateStep<json>::of(entry);
}

}  // namespace ondrix::updates
