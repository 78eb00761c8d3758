/*
 * Checks that note_page_language remembers a language and that dialog_text picks its French or
 * Arabic argument by it.
 */
#include "dialog_language.h"

#include <gtest/gtest.h>

namespace ondrix::document_actions {
namespace {

using nlohmann::json;

// Each snapshot in turn, as the page loads and saves them; the dialog's title after each one.
TEST(DialogLanguageTest, FollowsTheLanguageOfTheLastSnapshotThatNamesOne) {
  struct Step {
    const char* name;
    json snapshot;
    const char* title;
  };
  // The rows share one remembered language, so their order matters. A snapshot with no text under
  // "lang" leaves it as it was, even a null one, while an unknown text such as "en" goes back to
  // French.
  const Step steps[] = {
      {"a French company", {{"lang", "fr"}, {"docs", json::array()}}, "Enregistrer sous"},
      {"the switch to Arabic", {{"lang", "ar"}}, "حفظ باسم"},
      {"a snapshot without a language", {{"docs", json::array()}}, "حفظ باسم"},
      {"a language that is not a text", {{"lang", 7}}, "حفظ باسم"},
      {"no company yet", nullptr, "حفظ باسم"},
      {"an unknown language", {{"lang", "en"}}, "Enregistrer sous"},
      {"back to Arabic", {{"lang", "ar"}}, "حفظ باسم"},
      {"back to French", {{"lang", "fr"}}, "Enregistrer sous"},
  };
  for (const Step& step : steps) {
    note_page_language(step.snapshot);
    EXPECT_STREQ(dialog_text("Enregistrer sous", "حفظ باسم"), step.title) << step.name;
  }
}

}  // namespace
}  // namespace ondrix::document_actions
