/*
 * Drives the bounded JSON reader with texts that sit at their nesting bound, one level past it, or
 * are not JSON. An accepted value must dump exactly as the JSON library's own parse does, and
 * nests_deeper_than must find the same depth in it as the reader did. A refused text must carry an
 * error, with too_deep telling a nesting refusal from a syntax one.
 */
#include "lib/json/json_depth.h"

#include "lib/app/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrix {
namespace {

using nlohmann::json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost 1 is a scalar and adds no level, so depth 2 gives {"a":{"a":1}}, which is two
// levels deep.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

// Runs on a thread with a command's stack: the deepest case is dumped and
// compared, as a command would.
void on_command_thread(std::function<void()> body) {
  pthread_join(start_command_thread(std::move(body), false), nullptr);
}

TEST(JsonDepth, ATextIsReadUpToItsBoundAndRefusedOneLevelPast) {
  on_command_thread([] {
    struct Case {
      const char* name;
      std::string text;
      std::size_t bound;
      bool read;
      bool too_deep;
    };
    // Depth is the longest chain of open brackets: {"a":[{"b":[]}]} opens object, array, object,
    // array and so needs 4.
    const Case cases[] = {
        {"a scalar is no level deep", "7", 0, true, false},
        {"an empty array is one", "[]", 0, false, true},
        {"512 arrays at 512", nested_arrays(512), 512, true, false},
        {"513 arrays at 512", nested_arrays(513), 512, false, true},
        {"512 objects at 512", nested_objects(512), 512, true, false},
        {"513 objects at 512", nested_objects(513), 512, false, true},
        {"arrays and objects count alike", R"({"a":[{"b":[]}]})", 4, true, false},
        {"siblings do not add up", "[[],[],[[]]]", 3, true, false},
        {"100,000 arrays, 200 KB", nested_arrays(100000), 512, false, true},
        {"a stored file at its bound", nested_arrays(kStoredJsonDepth), kStoredJsonDepth, true, false},
        {"not JSON", "[1,", 512, false, false},
        {"text after the value", "[] []", 512, false, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      BoundedJson parsed = parse_json_within(c.text, c.bound);
      EXPECT_EQ(parsed.value.has_value(), c.read) << parsed.error;
      EXPECT_EQ(parsed.too_deep, c.too_deep);
      if (c.read) EXPECT_EQ(parsed.value->dump(), json::parse(c.text).dump());
      else EXPECT_FALSE(parsed.error.empty());
      if (c.read) EXPECT_FALSE(nests_deeper_than(*parsed.value, c.bound));
      // With the check above this pins the exact depth: 512 arrays are not deeper than 512 but are
      // deeper than 511. A bound of 0 is left out because subtracting one from an unsigned size
      // would wrap round.
      if (c.read && c.bound > 0) EXPECT_TRUE(nests_deeper_than(*parsed.value, c.bound - 1));
    }
    EXPECT_EQ(parse_json_within(nested_arrays(513), 512).error, "nesting deeper than 512 levels");
  });
}

}  // namespace
}  // namespace ondrix
