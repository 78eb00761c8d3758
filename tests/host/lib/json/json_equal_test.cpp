/*
 * Pins down json_equal as a comparison stricter than the JSON library's own operator, which takes
 * 12 and 12.0 as equal. One table compares pairs of parsed texts, and a second test compares
 * values built in code with parsed ones.
 */
#include "lib/json/json_equal.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

struct EqualityCase {
  const char* name;
  const char* a;
  const char* b;
  bool equal;
};

TEST(JsonEqual, ComparesTypeKindAndValue) {
  // What counts is the parsed value and its kind, not the spelling: 12.5 and 12.50 read as one
  // float, while 12 reads as an integer and 12.0 as a float. Strings get no Unicode normalisation.
  const EqualityCase cases[] = {
      {"null", "null", "null", true},
      {"booleans", "true", "true", true},
      {"boolean against number", "true", "1", false},
      {"strings byte for byte", "\"Société\"", "\"Société\"", true},
      {"strings in another normal form", "\"e\\u0301\"", "\"\\u00e9\"", false},
      {"integer against float", "12", "12.0", false},
      {"floats", "12.5", "12.50", true},
      {"negative integers", "-3", "-3", true},
      {"negative integer against float", "-3", "-3.0", false},
      {"zero against negative zero float", "0", "-0.0", false},
      {"large unsigned integers", "18446744073709551615", "18446744073709551615", true},
      {"arrays in order", "[1,2]", "[1,2]", true},
      {"arrays out of order", "[1,2]", "[2,1]", false},
      {"arrays of other lengths", "[1]", "[1,1]", false},
      {"objects in any member order", R"({"a":1,"b":[2.5]})", R"({"b":[2.5],"a":1})", true},
      {"objects with a missing member", R"({"a":1})", R"({"a":1,"b":null})", false},
      {"nested number kinds", R"({"cost":{"unit":5}})", R"({"cost":{"unit":5.0}})", false},
      {"string against number", "\"5\"", "5", false},
  };
  for (const EqualityCase& c : cases) {
    EXPECT_EQ(json_equal(json::parse(c.a), json::parse(c.b)), c.equal) << c.name;
    // Swapping the sides catches a comparison that looks at one side's members alone, as with
    // {"a":1} against {"a":1,"b":null}.
    EXPECT_EQ(json_equal(json::parse(c.b), json::parse(c.a)), c.equal) << c.name << " (reversed)";
  }
}

// The host computes values in code: a non-negative integer built as a signed
// number must equal the same number read back from text.
TEST(JsonEqual, ValuesBuiltInCodeCompareByKindNotStorage) {
  // The library stores json(5) as a signed integer but parses "5" as an unsigned one.
  EXPECT_TRUE(json_equal(json(5), json::parse("5")));
  EXPECT_TRUE(json_equal(json(-5), json::parse("-5")));
  EXPECT_FALSE(json_equal(json(5.0), json::parse("5")));
}

}  // namespace
}  // namespace ondrix
