#pragma once

#include "lib/base/fallible.h"
#include "updates/release_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace ondrix::updates {

// A step of an update answers a value or one of the update error codes
// ("update_signature", "update_invalid", ...), which the page turns into
// its messages.
template <class T>
using UpdateStep = Fallible<T>;

inline constexpr std::uint64_t kPackageLimit = 209715200;
inline constexpr std::size_t kManifestLimit = 400000;
inline constexpr std::size_t kPayloadTextLimit = 350000;

// The envelope of a manifest's text as fetched, or "update_invalid" for text
// that is not JSON or nests deeper than outside JSON may.
UpdateStep<nlohmann::json> read_release_manifest(std::string_view body);

// What the installer verifies again, and nothing else: the rest of the
// envelope is vouched for by no signature and is not kept in pending.json.
nlohmann::json signed_members(const nlohmann::json& envelope);

// The payload of a signed release manifest, after its RSASSA-PKCS1-v1_5
// SHA-256 signature was checked over the payload bytes as decoded.
UpdateStep<nlohmann::json> verify_release_manifest(const nlohmann::json& envelope, const std::string& public_key_der);

// The release entry of the platform, checked against the official URL and
// file name its version implies; only a release newer than the running one.
UpdateStep<nlohmann::json> select_release(const nlohmann::json& payload, const ReleaseSettings& settings);

// "Ondrix-" + version + "-" + the platform's package suffix.
std::string expected_file_name(const std::string& version, const std::string& platform);

}  // namespace ondrix::updates
