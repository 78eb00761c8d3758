#pragma once

#include "lib/base/outcome.h"
#include "lib/files/file_system.h"
#include "lib/service/service_settings.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace ondrix {

// The most JSON text one support operation may carry: 380 KiB, which bounds
// the attachment a message brings.
inline constexpr std::size_t kSupportDataLimit = 389'120;

// The support change stream's address: the service's secure-WebSocket origin
// followed by the stream's path.
std::string support_stream_address(const ServiceSettings& service);

// The `support_request` command: one support operation, checked, wrapped in
// the installation's request and posted to the support desk. The answer of
// "stream" carries the stream's address when the service offers one.
Outcome support_request(FileSystem& fs, const ServiceSettings& service, const std::string& operation,
                        const nlohmann::json& data);

}  // namespace ondrix
