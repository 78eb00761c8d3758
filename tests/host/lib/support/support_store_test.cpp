/*
 * Checks the support store on real files: a save writes compact JSON and keeps the replaced
 * version beside it as "bak", and a load falls back on that copy when the main file cannot be
 * parsed. After a refusal for size, for text that is not UTF-8 or for a failed write step, the
 * tests look at the store again, which must still hold the earlier value. The last test reaches
 * the same store through the application's command table.
 */
#include "lib/app/command_table.h"
#include "lib/files/local_json.h"
#include "lib/support/support_store.h"
#include "support/faulty_file_system.h"
#include "support/local_folder_fixture.h"

#include <algorithm>

namespace ondrix::testing {
namespace {

using nlohmann::json;

// Both helpers use the real file system unless given another. A test can therefore break a save
// with a faulty one and then read what is really on disk.
class SupportStoreTest : public LocalFolderTest {
 protected:
  std::filesystem::path file() const { return in_folder(kSupportFile); }
  static Outcome save(const json& value, FileSystem& fs = posix_file_system()) { return support_save(fs, value); }
  static Outcome load(FileSystem& fs = posix_file_system()) { return support_load(fs); }
};

TEST_F(SupportStoreTest, NothingStoredIsNullAndASavedValueIsReadBackFromTheFile) {
  Outcome none = load();
  ASSERT_TRUE(none.ok()) << none.error();
  // An empty store is a success holding null, not an error. A stored null, saved further down,
  // reads back the same way.
  EXPECT_EQ(none.value(), json(nullptr));

  Outcome saved = save({{"a", 1}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), json(nullptr));
  EXPECT_EQ(bytes_of(file()), "{\"a\":1}");
  Outcome loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), json({{"a", 1}}));

  // Whatever JSON the page keeps is kept as it is, members sorted and compact.
  for (const json& value : {json("texte"), json::array({1, nullptr, true}), json(nullptr),
                            json({{"version", 1}, {"queue", json::array()}, {"b", "é"}})}) {
    ASSERT_TRUE(save(value).ok());
    EXPECT_EQ(load().value(), value);
    EXPECT_EQ(bytes_of(file()), value.dump());
  }
}

TEST_F(SupportStoreTest, TheStoreHoldsSixteenMebibytesOfTextAndRefusesOneByteMore) {
  ASSERT_TRUE(save({{"a", 1}}).ok());
  const std::string at_limit(kSupportStoreLimit - 2, 'x');  // with its two quotes, exactly the limit
  Outcome stored = save(at_limit);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(bytes_of(file())->size(), kSupportStoreLimit);

  // This small value differs from both large ones, so the final check can tell that the refused
  // save left the file alone.
  ASSERT_TRUE(save({{"a", 2}}).ok());
  Outcome refused = save(at_limit + "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "support_storage_full");
  EXPECT_EQ(bytes_of(file()), "{\"a\":2}");
}

TEST_F(SupportStoreTest, AValueThatIsNotJsonTextIsRefusedAndNothingIsWritten) {
  ASSERT_TRUE(save({{"a", 1}}).ok());
  // The bytes FF and FE occur nowhere in valid UTF-8, so this value has no JSON text.
  Outcome refused = save({{"text", std::string("\xff\xfe")}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "support_storage");
  EXPECT_EQ(bytes_of(file()), "{\"a\":1}");
}

TEST_F(SupportStoreTest, EachSaveKeepsThePreviousVersionAndADamagedFileIsRecoveredFromIt) {
  ASSERT_TRUE(save({{"a", 1}}).ok());
  ASSERT_TRUE(save({{"a", 2}}).ok());
  EXPECT_EQ(bytes_of(sibling(file(), "bak")), "{\"a\":1}");
  // The new content is written under "tmp" and renamed into place, so a finished save leaves no
  // such file.
  EXPECT_FALSE(std::filesystem::exists(sibling(file(), "tmp")));

  put(kSupportFile, "{\"a\":2");  // cut short
  Outcome recovered = load();
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  EXPECT_EQ(recovered.value(), json({{"a", 1}}));
  // The load does more than answer from the copy: it also puts the copy's content back into the
  // main file.
  EXPECT_EQ(bytes_of(file()), "{\"a\":1}");

  // With both files broken the load must fail. A null answer would look like an empty store.
  put(kSupportFile, "{");
  put("support.bak", "[");
  Outcome unreadable = load();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().starts_with("Donnée locale illisible : ")) << unreadable.error();
}

TEST_F(SupportStoreTest, AFailedStepOfTheWriteIsTheAnswerAndTheFileKeepsItsContent) {
  ASSERT_TRUE(save({{"a", 1}}).ok());
  struct Case {
    const char* step;
    const char* text;
  };
  // A fault names the step and the temporary file it strikes. Writing and syncing share one text,
  // while a failed rename has its own.
  for (const Case& c : {Case{"write support.tmp", "Écriture locale impossible : "},
                        Case{"sync support.tmp", "Écriture locale impossible : "},
                        Case{"rename support.tmp", "Validation de la donnée locale impossible : "}}) {
    // A new faulty system for each case, so that only one fault is set at a time.
    FaultyFileSystem faulty;
    faulty.fail(c.step);
    Outcome refused = save({{"a", 2}}, faulty);
    ASSERT_FALSE(refused.ok()) << c.step;
    EXPECT_TRUE(refused.error().starts_with(c.text)) << c.step << ": " << refused.error();
    // Read through the real file system, so the fault cannot influence this check.
    EXPECT_EQ(load().value(), json({{"a", 1}})) << c.step;
  }
}

TEST_F(SupportStoreTest, TheCommandsTakeTheirArgumentsByTheTablesKeys) {
  std::vector<Command> commands = application_commands();
  auto named = [&](const std::string& name) {
    auto found = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    EXPECT_NE(found, commands.end()) << name;
    return *found;
  };
  EXPECT_EQ(run_body(named("support_save"), Payload{}).error(), "command support_save missing required key value");
  // The missing key is refused before the store is touched, so no file appears.
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(run_body(named("support_request"), Payload{false, {{"data", 1}}}).error(),
            "command support_request missing required key operation");

  ASSERT_TRUE(run_body(named("support_save"), Payload{false, {{"value", {{"b", true}}}}}).ok());
  Outcome loaded = run_body(named("support_load"), Payload{});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), json({{"b", true}}));
}

}  // namespace
}  // namespace ondrix::testing
