#include "ascii_json.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

TEST(AsciiJson, EveryCharacterBeyondAsciiIsItsEscapeAndAllElseStaysAsWritten) {
  struct Row {
    const char* name;
    std::string utf8;
    std::string ascii;
  };
  const Row rows[] = {
      {"ASCII with escapes already written", R"({"a":"\"\\u00e9\n"})", R"({"a":"\"\\u00e9\n"})"},
      {"a lone half already escaped", R"("\ud800")", R"("\ud800")"},
      {"two bytes at both ends of their range", "\u0080\u07ff", R"(\u0080\u07ff)"},
      {"three bytes, the line separators among them", "€\u2028\uffff", R"(\u20ac\u2028\uffff)"},
      {"Arabic beside ASCII", "a محمد b", R"(a \u0645\u062d\u0645\u062f b)"},
      {"four bytes as the two halves", "😀\U0010ffff", R"(\ud83d\ude00\udbff\udfff)"},
      {"a byte that starts no character", "a\xff" "b\x80", R"(a\ufffdb\ufffd)"},
      {"an overlong form", "\xc0\xaf", R"(\ufffd\ufffd)"},
      {"a half written in UTF-8", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"a character cut short at the end", "a\xe2\x82", R"(a\ufffd\ufffd)"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
  };
  for (const Row& row : rows) {
    // Starts with text in it, to show that the function appends and does not overwrite.
    std::string out = "[";
    append_ascii_json(out, row.utf8);
    EXPECT_EQ(out, "[" + row.ascii) << row.name;
  }
}

}  // namespace
}  // namespace ondrix
