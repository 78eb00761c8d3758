/*
 * Feeds texts to read_bridge_message and checks what comes back: a refusal text, or nothing and a
 * BridgeMessage holding a call, a part or a take. The first tests cover wrong shapes, wrong keys
 * and broken JSON, the next ones messages that are read whole, and the last one how deep JSON may
 * nest. Depth has two gates, one while the text is read and one when Arguments hands the argument
 * out, so that test follows a message through both.
 */
#include "bridge_message.h"
#include "command_args.h"
#include "lib/json/json_depth.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using nlohmann::json;

// Given both as the expected key and, through message(), as the key in the text. Rows that carry
// "0000" instead must get the text for an unknown origin.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kMalformed = "Appel refusé : message mal formé";
// Only the start of the refusal: what was wrong follows it, so tests look for the detail after
// this prefix.
constexpr const char* kUnreadable = "Appel refusé : message illisible : ";

// `members` is the inside of a JSON object without its braces, and must not be empty, since a
// comma always follows the key. `"name":7` becomes an object with the two members key and name.
std::string message(const std::string& members) { return std::string(R"({"key":")") + kKey + "\"," + members + "}"; }

TEST(BridgeMessage, AnyMessageOfTheWrongShapeIsRefusedWithAText) {
  struct Row {
    const char* name;
    std::string text;
    std::string refusal;
  };
  // The rows with the key "0000" carry the members of a whole call, part or take, so nothing but
  // the key can explain their refusal. A null `bytes` is refused here, while a missing one is
  // accepted further down.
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
      {"transfer of the wrong type", message(R"("name":"save_backup","transfer":"1")"), kMalformed},
      {"part without its transfer", message(R"("member":"dataBase64","index":0,"part":"QQ==")"), kMalformed},
      {"part of a negative transfer", message(R"("transfer":-1,"member":"dataBase64","index":0,"part":"")"),
       kMalformed},
      {"part that is not text", message(R"("transfer":1,"member":"dataBase64","index":0,"part":7)"), kMalformed},
      {"part without its index", message(R"("transfer":1,"member":"dataBase64","part":"QQ==")"), kMalformed},
      {"part with another key", R"({"key":"0000","transfer":1,"member":"m","index":0,"part":""})",
       "Appel refusé : origine inconnue"},
      {"take without its index", message(R"("answer":1)"), kMalformed},
      {"take of a negative answer", message(R"("answer":-1,"index":0)"), kMalformed},
      {"take of an index that is not a count", message(R"("answer":1,"index":"0")"), kMalformed},
      {"take with another key", R"({"key":"0000","answer":1,"index":0})", "Appel refusé : origine inconnue"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeMessage read;
    // An accepted message gives std::nullopt, which equals no string, so a row that is wrongly let
    // through fails here too.
    EXPECT_EQ(read_bridge_message(row.text, kKey, read), row.refusal);
  }
}

TEST(BridgeMessage, TextThatIsNotJsonIsRefusedSayingWhatIsWrong) {
  struct Row {
    const char* name;
    std::string text;
    const char* detail;
  };
  // In the row cut short, message() still adds one closing brace. It closes `snapshot` and leaves
  // `args` and the message itself open. The surrogate row holds a high surrogate escape followed
  // by a plain letter instead of its low half.
  const Row rows[] = {
      {"not JSON", "device_info", "syntax error"},
      {"cut short", message(R"("name":"save_snapshot","args":{"snapshot":{)"), "syntax error"},
      {"a lone surrogate", message(R"("name":"save_snapshot","args":{"snapshot":{"name":"A\ud800B"}})"), "surrogate"},
      {"empty", "", "syntax error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeMessage read;
    std::optional<std::string> refused = read_bridge_message(row.text, kKey, read);
    // Stops the test before an empty optional is dereferenced below; the rows after the failing
    // one are then not run.
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with(kUnreadable)) << *refused;
    EXPECT_NE(refused->find(row.detail), std::string::npos) << *refused;
  }
}

TEST(BridgeMessage, ACallAfterARefusedOneIsReadWhole) {
  BridgeMessage refused;
  ASSERT_TRUE(read_bridge_message(R"({"key":1})", kKey, refused));

  BridgeMessage read;
  ASSERT_EQ(read_bridge_message(message(R"("name":"save_snapshot","bytes":false,"args":{"snapshot":{"n":"é"}})"), kKey,
                                read),
            std::nullopt);
  // std::get throws when the message was read as another kind, so this line also checks that it
  // became a call.
  const auto& call = std::get<BridgeCall>(read);
  EXPECT_EQ(call.name, "save_snapshot");
  EXPECT_FALSE(call.payload.bytes);
  EXPECT_EQ(call.payload.args, json({{"snapshot", {{"n", "é"}}}}));

  BridgeMessage bare;
  // Both `bytes` and `args` may be left out: missing arguments read as an empty object, not as
  // null.
  ASSERT_EQ(read_bridge_message(message(R"("name":"device_info")"), kKey, bare), std::nullopt);
  EXPECT_EQ(std::get<BridgeCall>(bare).payload.args, json::object());
  BridgeMessage bytes;
  ASSERT_EQ(read_bridge_message(message(R"("name":"device_info","bytes":true,"args":{})"), kKey, bytes), std::nullopt);
  EXPECT_TRUE(std::get<BridgeCall>(bytes).payload.bytes);
}

TEST(BridgeMessage, APartIsReadWithItsPlace) {
  BridgeMessage read;
  // Index 2 is read although no part came before it. The order of parts is judged by
  // Transfers::add, not by the reader.
  ASSERT_EQ(read_bridge_message(message(R"("transfer":3,"member":"dataBase64","index":2,"part":"QUJD")"), kKey, read),
            std::nullopt);
  const auto& part = std::get<BridgePart>(read);
  EXPECT_EQ(part.transfer, 3u);
  EXPECT_EQ(part.member, "dataBase64");
  EXPECT_EQ(part.index, 2u);
  EXPECT_EQ(part.text, "QUJD");

  BridgeMessage call;
  // A `transfer` beside a `name` makes a call that names its parts' transfer, not a part.
  ASSERT_EQ(read_bridge_message(message(R"("name":"save_backup","args":{"fileName":"a"},"transfer":3)"), kKey, call),
            std::nullopt);
  EXPECT_EQ(std::get<BridgeCall>(call).transfer, 3u);

  BridgeMessage take;
  ASSERT_EQ(read_bridge_message(message(R"("answer":4,"index":1)"), kKey, take), std::nullopt);
  EXPECT_EQ(std::get<BridgeTake>(take).answer, 4u);
  EXPECT_EQ(std::get<BridgeTake>(take).index, 1u);
}

}  // namespace
}  // namespace ondrix

namespace ondrix {
namespace {

// Arrays nested `depth` levels deep, the innermost one empty: 3 gives "[[[]]]".
std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An argument may nest as deep as outside JSON may (512), a company on its way
// to the store as deep as a stored file; past that each is refused with the
// shell's text for an unfit argument, naming the command and the argument.
TEST(BridgeMessage, ArgumentsNestNoDeeperThanTheirCommandTakes) {
  // `stored` chooses how the argument is taken, with stored_value or with value; an empty
  // `refusal` means that both gates let it pass.
  struct Row {
    const char* name;
    std::size_t depth;
    bool stored;
    std::optional<std::string> refusal;
  };
  const std::string outside = "invalid args `snapshot` for command `save_snapshot`: nesting deeper than 512 levels";
  const std::string stored = "invalid args `snapshot` for command `save_snapshot`: nesting deeper than 65536 levels";
  // The rows sit on each side of both limits. One level past the stored depth, even an argument
  // taken with value gets the 65536 text and not the 512 one.
  const Row rows[] = {
      {"512 levels of an argument", 512, false, std::nullopt},
      {"513 levels of an argument", 513, false, outside},
      {"513 levels of a company", 513, true, std::nullopt},
      {"a company as deep as a stored file", kStoredJsonDepth, true, std::nullopt},
      {"a company one level deeper", kStoredJsonDepth + 1, true, stored},
      {"any argument one level deeper", kStoredJsonDepth + 1, false, stored},
      {"100,000 levels", 100000, false, stored},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeMessage read;
    // `args` stands before `name`, so the deep argument is met before the command is known, yet
    // the refusal must name the command.
    const std::string text =
        message(R"("args":{"snapshot":)" + arrays(row.depth) + R"(,"other":1},"name":"save_snapshot")");
    std::optional<std::string> refused = read_bridge_message(text, kKey, read);
    // Refused while being read: there is no call to take arguments from, so the row ends here. A
    // row that expects no refusal fails on the comparison.
    if (refused) {
      EXPECT_EQ(refused, row.refusal);
      continue;
    }
    const BridgeCall& call = std::get<BridgeCall>(read);
    Arguments args(call.name, call.payload);
    std::optional<std::string> taken;
    // Only the limit is of interest, so the value is dropped. Without a throw `taken` stays empty,
    // which is what a row without refusal expects.
    try {
      row.stored ? args.stored_value("snapshot") : args.value("snapshot");
    } catch (const ArgumentRefusal& refusal) {
      taken = refusal.what();
    }
    EXPECT_EQ(taken, row.refusal);
  }
  BridgeMessage read;
  // Outside the arguments the whole message is measured. An argument at 65536 levels sits inside
  // the message and its `args`, which makes 65538. Here the message object and 65538 arrays make
  // 65539, one too many, and no argument can be named.
  std::optional<std::string> elsewhere =
      read_bridge_message(message(R"("name":"device_info","extra":)" + arrays(kStoredJsonDepth + 2)), kKey, read);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(*elsewhere, std::string(kUnreadable) + "nesting deeper than 65538 levels");
}

}  // namespace
}  // namespace ondrix
