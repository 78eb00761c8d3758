#pragma once

#include "updates/release_manifest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrix::updates {

// What an answer said before its body.
struct AnswerHead {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::optional<std::uint64_t> length;         // when the answer states one
};

// A step of a transfer that ends it: nothing, or the update code to answer.
using TransferStop = std::optional<std::string>;

// One GET through the update client: HTTPS only, the settings' authorities
// with full verification, redirects never followed, no user agent, the
// connection and whole-request time-outs. The head is seen once before the
// body; each body chunk in turn; either may stop the transfer with a code.
// Transport failures and time-outs answer "update_network".
TransferStop release_get(const ReleaseSettings& settings, const std::string& url, const std::vector<std::string>& headers,
                         const std::function<TransferStop(const AnswerHead&)>& on_head,
                         const std::function<TransferStop(std::string_view)>& on_chunk);

}  // namespace ondrix::updates
