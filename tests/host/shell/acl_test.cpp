/*
 * Tests who may call what: Acl::resolve turns plugin manifests and window grants into a table, and
 * Dispatcher consults that table before handing a call on. The first tests question the table
 * directly with allows and commands. The last one sends calls through a dispatcher and counts
 * those that reach the plugin.
 */
#include "support/answers.h"
#include "dispatch.h"
#include "plugin.h"

#include <gtest/gtest.h>

using namespace ondrix;

namespace {

// Window labels first, then the permission sets granted to them.
const std::vector<Capability> kMainWindow = {{{"main"}, {"document-actions:default"}}};

}  // namespace

TEST(Acl, TheDefaultSetGrantsTheSevenDocumentActionsToMainOnly) {
  Acl acl = Acl::resolve({document_actions::manifest()}, kMainWindow);
  // Compared in order, so the names stand alphabetically, as commands() gives them.
  std::vector<std::string> expected = {
      "plugin:document-actions|open_document", "plugin:document-actions|print_pdf",
      "plugin:document-actions|save_backup",   "plugin:document-actions|save_file",
      "plugin:document-actions|save_pdf",      "plugin:document-actions|share_pdf",
      "plugin:document-actions|sync_network"};
  EXPECT_EQ(acl.commands(), expected);
  EXPECT_TRUE(acl.allows("plugin:document-actions|save_pdf", "main"));
  EXPECT_FALSE(acl.allows("plugin:document-actions|save_pdf", "other"));
  EXPECT_FALSE(acl.allows("plugin:document-actions|format_disk", "main"));
}

// The deny takes print_pdf out of the default set and leaves the other grants alone.
TEST(Acl, DenyWinsOverAllow) {
  Acl acl = Acl::resolve({document_actions::manifest()},
                         {{{"main"}, {"document-actions:default", "document-actions:deny-print-pdf"}}});
  EXPECT_FALSE(acl.allows("plugin:document-actions|print_pdf", "main"));
  EXPECT_TRUE(acl.allows("plugin:document-actions|save_pdf", "main"));
}

// A misspelt permission stops resolve with an exception rather than quietly granting nothing.
TEST(Acl, AnUnknownGrantIsAStartUpError) {
  EXPECT_THROW(Acl::resolve({document_actions::manifest()}, {{{"main"}, {"document-actions:everything"}}}),
               std::invalid_argument);
}

TEST(Dispatch, ChecksThePermissionTableBeforeThePluginSeesTheCall) {
  int seen = 0;
  Plugin plugin{document_actions::manifest(), nullptr};
  // Counts by reference, so calls are seen here even when the dispatcher works on a copy of the
  // plugin.
  plugin.handle = [&](Invoke& invoke) {
    ++seen;
    invoke.reply.send(Outcome::answer(true));
    return true;
  };
  // The last argument takes calls meant for the application itself; it always declines, which
  // gives load_snapshot its "not found" instead of an ACL refusal.
  Dispatcher dispatcher({plugin}, kMainWindow, [](Invoke&) { return false; });
  struct Case {
    std::string name, window, text;
  };
  for (const Case& c : std::vector<Case>{
           {"plugin:document-actions|format_disk", "main", "Command plugin:document-actions|format_disk not allowed by ACL"},
           {"plugin:document-actions|save_pdf", "other", "Command plugin:document-actions|save_pdf not allowed by ACL"},
           {"plugin:other|save_pdf", "main", "Command plugin:other|save_pdf not allowed by ACL"},
           {"load_snapshot", "main", "Command load_snapshot not found"},
       }) {
    Answers answers;
    dispatcher.dispatch(Invoke{c.name, c.window, {}, answers.reply_for(c.name)});
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_EQ(answers.all()[0].error(), c.text);
  }
  // None of the four refused calls got as far as the plugin.
  EXPECT_EQ(seen, 0);
  Answers answers;
  dispatcher.dispatch(Invoke{"plugin:document-actions|save_pdf", "main", {}, answers.reply_for("save_pdf")});
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_TRUE(answers.all()[0].ok());
  EXPECT_EQ(seen, 1);
}
