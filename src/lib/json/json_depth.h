#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondrix {

// How deep JSON from outside may nest: service answers, the release manifest,
// the page's call arguments and backups. Real ones nest a dozen levels; the
// bound keeps every recursive step after the parse (copy, compare, dump) far
// from the end of its thread's stack, whatever a hostile sender builds.
inline constexpr std::size_t kOutsideJsonDepth = 512;

// How deep a file the host wrote itself may nest. An earlier version took
// what the page sent at any depth and wrote it, as far as its 8 MiB threads
// let it copy and dump the value (about 58,000 levels of arrays), so files it
// wrote are read up to this bound, and every thread that handles them has the
// stack for it (see kCommandStack).
inline constexpr std::size_t kStoredJsonDepth = 65536;

// The stack of every thread that runs a command: the recursive copies,
// comparisons and dumps of a company kStoredJsonDepth deep, loaded, saved and
// answered, fit in 16 MiB; four times that leaves room for builds that spend
// more stack a frame. Only what a thread touches is ever mapped.
inline constexpr std::size_t kCommandStack = std::size_t{64} << 20;

// The value of a JSON text nested at most `depth` containers deep (a scalar
// is 0 deep, `[]` 1, `[[]]` 2), or nothing with the parser's account of what
// was wrong. The parse itself keeps its own stack, so no text can exhaust the
// thread's.
struct BoundedJson {
  std::optional<nlohmann::json> value;
  std::string error;
  bool too_deep = false;
};
BoundedJson parse_json_within(std::string_view text, std::size_t depth);

// The text a too deep value is refused with, for the callers that tell why.
std::string nesting_refusal(std::size_t depth);

// Whether a value nests more than `depth` containers deep; walks the value
// with a stack of its own.
bool nests_deeper_than(const nlohmann::json& value, std::size_t depth);

}  // namespace ondrix
