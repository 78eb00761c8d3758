#pragma once

#include "bridge_message.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ondrix {

// The long text arguments of calls still on their way, part by part, until
// their call arrives and takes them. Used from the UI thread only.
class Transfers {
 public:
  // Sized for the largest argument a command accepts (a backup of 700 MiB of
  // Base64 text) with room for one more call in flight.
  static constexpr std::size_t kLimit = std::size_t{1536} << 20;

  // Appends one part; the answer is the refusal when the part is out of turn
  // or would hold more than the limit, and the transfer is then dropped.
  std::optional<std::string> add(BridgePart part);

  // Moves every member collected for the call into its arguments. A transfer
  // never started refuses the call.
  std::optional<std::string> complete(BridgeCall& call);

  // A page that goes away leaves its unfinished transfers behind.
  void clear();

 private:
  struct Member {
    std::uint64_t parts = 0;
    std::string text;
  };

  // What every unfinished transfer holds: a handful of members at most.
  std::size_t held() const;
  void drop(std::uint64_t transfer);

  std::map<std::uint64_t, std::map<std::string, Member>> pending_;
};

}  // namespace ondrix
