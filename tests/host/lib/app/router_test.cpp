/*
 * Tests how a CommandRouter matches names, checks arguments and answers calls. Bodies run on the
 * pools of the fixture's Runtime, so a test hands over an Invoke, then waits on the Answers that
 * its reply reports to before reading any outcome. Some tests call take directly to see whether
 * the router accepts a name; others go through a Dispatcher, which also answers names the router
 * leaves.
 */
#include "support/answers.h"
#include "lib/app/command_router.h"
#include "dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace ondrix;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kApplicationNames = {
    "load_snapshot", "save_snapshot",  "clear_snapshot", "restore_snapshot", "device_info",     "attachment_put",
    "attachment_get", "cost_access",   "support_load",   "support_save",     "support_request", "connect_status",
    "connect_action", "check_update",  "download_update", "install_update", "recover_snapshot",
    "save_snapshot_changes", "local_folder_status"};

Command echo(const std::string& name) {
  return {name, Pool::Worker, [](const Arguments&) { return Outcome::answer("ran"); }};
}

Invoke call(Answers& answers, const std::string& name, nlohmann::json args = nlohmann::json::object(),
            bool bytes = false) {
  return Invoke{name, "main", Payload{bytes, std::move(args)}, answers.reply_for(name)};
}

struct RouterTest : ::testing::Test {
  Runtime runtime{2};
  Answers answers;

  CommandRouter router(std::vector<Command> commands) {
    // The router asks for the runtime through a function that captures the fixture, so it must not
    // outlive the test that made it.
    return CommandRouter(std::move(commands), [this]() -> Runtime& { return runtime; });
  }

  // Runs one call through the real dispatch and answers its one outcome.
  Outcome through_dispatch(const CommandRouter& r, Invoke invoke) {
    Dispatcher dispatcher({}, {}, [&r](Invoke& i) { return r.take(i); });
    dispatcher.dispatch(std::move(invoke));
    // The body may still be running on another thread when dispatch returns, so the outcome is
    // read only after this wait.
    EXPECT_TRUE(answers.wait_for(1));
    return answers.all().front();
  }
};

}  // namespace

TEST_F(RouterTest, MatchesNamesExactly) {
  std::vector<Command> commands;
  for (const auto& name : kApplicationNames) commands.push_back(echo(name));
  auto r = router(std::move(commands));
  for (const auto& name : kApplicationNames) {
    Invoke invoke = call(answers, name);
    EXPECT_TRUE(r.take(invoke)) << name;
  }
  // Each of these differs from a real name by case, a space, a hyphen or a lost letter, or is no
  // application command at all.
  for (const char* near : {"Load_snapshot", "load_snapshot ", " load_snapshot", "LOAD_SNAPSHOT", "load-snapshot",
                           "load_snapsho", "", "plugin:document-actions|save_pdf"}) {
    // A refused call drops its reply, which settles as a failure of its own. Collecting it here
    // keeps it out of the count awaited below, and declaring it before the invoke keeps it alive
    // until that reply is gone.
    Answers unused;
    Invoke invoke = call(unused, near);
    EXPECT_FALSE(r.take(invoke)) << near;
  }
  // Being taken is not enough: each of the accepted calls must also be answered.
  EXPECT_TRUE(answers.wait_for(kApplicationNames.size()));
}

TEST_F(RouterTest, RefusesBeforeTheBodyRunsWithTheShellsTexts) {
  // Each body raises this count only after reading its arguments, so zero at the end shows that
  // the refusals came from those reads or earlier. It is atomic because bodies run on pool
  // threads.
  std::atomic<int> bodies{0};
  auto r = router({
      {"save_snapshot", Pool::Blocking, [&](const Arguments& a) { a.value("snapshot"); ++bodies; return Outcome::answer(nullptr); }},
      {"install_update", Pool::Worker, [&](const Arguments& a) {
         // Arguments are checked in the order they are read: version 13 is refused here, while the
         // case with a valid version gets as far as consent.
         a.text("version");
         a.boolean("consent");
         ++bodies;
         return Outcome::answer(nullptr);
       }},
  });
  struct Case {
    std::string name;
    nlohmann::json args;
    bool bytes;
    std::string text;
  };
  // The first and fourth cases differ only in the bytes flag, which alone changes the text from a
  // missing key to a bytes payload.
  const std::vector<Case> cases = {
      {"save_snapshot", nlohmann::json::object(), false, "command save_snapshot missing required key snapshot"},
      {"install_update", {{"version", "0.13.0"}, {"consent", "true"}}, false,
       "invalid args `consent` for command `install_update`: invalid type: string \"true\", expected a boolean"},
      {"install_update", {{"version", 13}, {"consent", true}}, false,
       "invalid args `version` for command `install_update`: invalid type: integer `13`, expected a string"},
      {"save_snapshot", nlohmann::json::object(), true,
       "command save_snapshot expected a value for key snapshot but the IPC call used a bytes payload"},
      {"Save_snapshot", nlohmann::json::object(), false, "Command Save_snapshot not found"},
  };
  for (const auto& c : cases) {
    Answers one;
    Dispatcher dispatcher({}, {}, [&r](Invoke& i) { return r.take(i); });
    dispatcher.dispatch(Invoke{c.name, "main", Payload{c.bytes, c.args}, one.reply_for(c.name)});
    ASSERT_TRUE(one.wait_for(1)) << c.text;
    ASSERT_EQ(one.all().size(), 1u);
    EXPECT_FALSE(one.all()[0].ok());
    EXPECT_EQ(one.all()[0].error(), c.text);
  }
  EXPECT_EQ(bodies.load(), 0);
}

TEST_F(RouterTest, AnswersExactlyOnceWhenTheBodyThrows) {
  // The return type is spelled out because a body that only throws would otherwise be deduced as
  // returning void.
  auto r = router({{"device_info", Pool::Worker, [](const Arguments&) -> Outcome {
                      throw std::runtime_error("disque illisible");
                    }}});
  Outcome outcome = through_dispatch(r, call(answers, "device_info"));
  ASSERT_TRUE(answers.wait_until_let_go());
  ASSERT_EQ(answers.all().size(), 1u);
  EXPECT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().find("disque illisible"), std::string::npos);
}

TEST_F(RouterTest, ADroppedReplyStillSettlesThePromiseOnce) {
  {
    // Leaving the block destroys the reply unanswered, and that alone must produce one failed
    // outcome.
    Reply reply = answers.reply_for("check_update");
  }
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_EQ(answers.all().size(), 1u);
  EXPECT_FALSE(answers.all()[0].ok());
}

TEST_F(RouterTest, SlowBlockingCommandsDoNotDelayAQuickOne) {
  // Holds the slow bodies in their loop until the quick answer has been checked.
  std::atomic<bool> release{false};
  auto r = router({
      {"download_update", Pool::Blocking, [&](const Arguments&) {
         while (!release) std::this_thread::sleep_for(5ms);
         return Outcome::answer("slow");
       }},
      {"device_info", Pool::Worker, [](const Arguments&) { return Outcome::answer("quick"); }},
  });
  // More slow calls than there are workers.
  for (int i = 0; i < 4; ++i) {
    Invoke slow = call(answers, "download_update");
    ASSERT_TRUE(r.take(slow));
  }
  Invoke quick = call(answers, "device_info");
  ASSERT_TRUE(r.take(quick));
  // The slow calls cannot answer before the release, so the first answer must be the quick one,
  // within two seconds.
  ASSERT_TRUE(answers.wait_for(1, 2s));
  EXPECT_EQ(answers.all().front().value(), "quick");
  release = true;
  // Four slow answers and the quick one make five.
  EXPECT_TRUE(answers.wait_for(5));
}
