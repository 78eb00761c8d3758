#include "bridge_message.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kMalformed = "Appel refusé : message mal formé";
constexpr const char* kUnreadable = "Appel refusé : message illisible : ";

std::string message(const std::string& members) { return std::string(R"({"key":")") + kKey + "\"," + members + "}"; }

TEST(BridgeMessage, AnyMessageOfTheWrongShapeIsRefusedWithAText) {
  struct Row {
    const char* name;
    std::string text;
    std::string refusal;
  };
  const Row rows[] = {
      {"key of the wrong type", R"({"key":1})", kMalformed},
      {"key of the wrong type with a name", R"({"key":["x"],"name":"device_info"})", kMalformed},
      {"no key", R"({"name":"device_info"})", kMalformed},
      {"name of the wrong type", message(R"("name":7)"), kMalformed},
      {"no name", message(R"("args":{})"), kMalformed},
      {"bytes of the wrong type", message(R"("name":"device_info","bytes":"yes")"), kMalformed},
      {"bytes null", message(R"("name":"device_info","bytes":null)"), kMalformed},
      {"an array", R"(["device_info"])", kMalformed},
      {"a bare text", R"("device_info")", kMalformed},
      {"null", "null", kMalformed},
      {"another key", R"({"key":"0000","name":"device_info"})", "Appel refusé : origine inconnue"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeCall call;
    EXPECT_EQ(read_bridge_message(row.text, kKey, call), row.refusal);
  }
}

TEST(BridgeMessage, TextThatIsNotJsonIsRefusedSayingWhatIsWrong) {
  struct Row {
    const char* name;
    std::string text;
    const char* detail;
  };
  const Row rows[] = {
      {"not JSON", "device_info", "syntax error"},
      {"cut short", message(R"("name":"save_snapshot","args":{"snapshot":{)"), "syntax error"},
      {"a lone surrogate", message(R"("name":"save_snapshot","args":{"snapshot":{"name":"A\ud800B"}})"), "surrogate"},
      {"empty", "", "syntax error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeCall call;
    std::optional<std::string> refused = read_bridge_message(row.text, kKey, call);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with(kUnreadable)) << *refused;
    EXPECT_NE(refused->find(row.detail), std::string::npos) << *refused;
  }
}

TEST(BridgeMessage, ACallAfterARefusedOneIsReadWhole) {
  BridgeCall refused;
  ASSERT_TRUE(read_bridge_message(R"({"key":1})", kKey, refused));

  BridgeCall call;
  ASSERT_EQ(read_bridge_message(message(R"("name":"save_snapshot","bytes":false,"args":{"snapshot":{"n":"é"}})"), kKey,
                                call),
            std::nullopt);
  EXPECT_EQ(call.name, "save_snapshot");
  EXPECT_FALSE(call.payload.bytes);
  EXPECT_EQ(call.payload.args, json({{"snapshot", {{"n", "é"}}}}));

  BridgeCall bare;
  ASSERT_EQ(read_bridge_message(message(R"("name":"device_info")"), kKey, bare), std::nullopt);
  EXPECT_EQ(bare.payload.args, json::object());
  BridgeCall bytes;
  ASSERT_EQ(read_bridge_message(message(R"("name":"device_info","bytes":true,"args":{})"), kKey, bytes), std::nullopt);
  EXPECT_TRUE(bytes.payload.bytes);
}

}  // namespace
}  // namespace ondrix
