/*
 * Checks that decode_base64 accepts one spelling for each run of bytes and answers nullopt for
 * every other text in the table. Padding, spare bits, the alphabet and stray characters are each
 * tried in rows of their own.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ondrix::document_actions {
namespace {

TEST(DecodeBase64, TakesOnlyTheOneCanonicalText) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;
  };
  // Spare bits: "A" is 01000001, which Q (010000) and the first two bits of the next letter carry.
  // In "QQ==" the other four bits are zero; R (010001) sets one of them, so "QR==" is refused
  // although it would give the same byte.
  for (const Case& c : std::vector<Case>{
           {"empty text, empty file", "", std::string()},
           {"one whole group", "QUJD", "ABC"},
           {"one byte with two pads", "QQ==", "A"},
           {"two bytes with one pad", "QUI=", "AB"},
           {"both extra letters", "+/+/", "\xfb\xff\xbf"},
           {"all bits set", "////", "\xff\xff\xff"},
           {"missing padding", "QQ", std::nullopt},
           {"spare bits set before two pads", "QR==", std::nullopt},
           {"spare bits set before one pad", "QUJ=", std::nullopt},
           {"a space", "QU I", std::nullopt},
           {"a line break at the end", "QUJD\n", std::nullopt},
           {"a line break inside", "QUJD\nQUJD", std::nullopt},
           {"URL alphabet", "PDw-", std::nullopt},
           {"URL alphabet underscore", "PDw_", std::nullopt},
           {"padding inside", "QQ=A", std::nullopt},
           {"three pads", "Q===", std::nullopt},
           {"only pads", "====", std::nullopt},
           {"padding before the last group", "QQ==QUJD", std::nullopt},
           {"a NUL byte", std::string("QUJ\0", 4), std::nullopt},
           {"a letter beyond ASCII", "QU\xc3\xa9", std::nullopt},
       }) {
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace ondrix::document_actions
