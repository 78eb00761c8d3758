#include "lib/base/base64.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xd8\xff", "/9j/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), std::string(c.bytes)) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesEverythingButTheOneCanonicalForm) {
  const char* refused[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of four
      "Zh==",      // spare bits not zero
      "Zm9=",      // spare bits not zero with one padding character
      "Zm 9v",     // a space
      "Zm9v\n",    // a line break
      "Zm-v",      // the URL-safe alphabet
      "Zm_v",
      "=Zm9",      // padding first
      "Zg==Zg==",  // padding inside
      "Z===",      // three padding characters
      "====",
  };
  for (const char* text : refused) EXPECT_FALSE(base64_decode(text)) << text;
}

}  // namespace
}  // namespace ondrix
