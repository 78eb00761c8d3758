#include "lib/files/compact_text.h"
#include "lib/files/local_json.h"
#include "lib/store/load_answer.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

// The text a load answers must be the text of the object with the member
// set, byte for byte, wherever the member falls in the order of keys.
TEST(LoadAnswer, TheHeldTextWithAMemberSetIsTheObjectSoChangedWrittenAgain) {
  const json access = {{"allowed", true}, {"configured", false}};
  const json objects[] = {
      json::object(),
      {{"docs", json::array({{{"id", "F-1"}}, {{"id", "F-2"}}})}, {"lang", "ar"}},
      {{"a", 1}, {"zz", json::array()}},
      {{"company", {{"name", "شركة الأمل"}}}, {"costAccess", {{"allowed", false}}}, {"docs", json::array()}},
      {{"costAccess", 1}},
      {{"clients", json::array({"é", "\"\n"})}, {"costAccessible", 2}, {"cost", nullptr}},
  };
  for (const json& object : objects) {
    json expected = object;
    expected["costAccess"] = access;
    EXPECT_EQ(text_with_member(compact_text(object), "costAccess", access), compact_json(expected)) << object.dump();
  }
}

}  // namespace
}  // namespace ondrix
