/*
 * Checks how an installation gets its identity: device_info creates the record on the first call
 * and answers the same one afterwards. The tests compare the answer with the bytes on disk, feed
 * it damaged files that it must refuse without touching, and race first calls from threads and
 * from forked processes. In both races the callers share one folder, and success means that a
 * single id was handed out.
 */
#include "lib/device/device_record.h"
#include "support/local_folder_fixture.h"
#include "lib/files/local_json.h"

#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <regex>
#include <set>
#include <thread>

namespace ondrix::testing {
namespace {

using nlohmann::json;

class DeviceRecordTest : public LocalFolderTest {};

TEST_F(DeviceRecordTest, TheFirstCallMakesTheRecordAndLaterCallsAnswerIt) {
  Outcome first = device_info(posix_file_system());
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string id = first.value()["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(first.value(), json({{"id", id},
                                 {"platform", "windows"},
                                 {"prefix", "WIN"},
                                 {"label", "PC Windows"},
                                 {"distributionChannel", "site"}}));
  // The file holds four fields and the answer five: distributionChannel is added to the answer and
  // is not stored.
  EXPECT_EQ(json::parse(bytes_of(in_folder(kDeviceFile)).value()),
            json({{"id", id}, {"platform", "windows"}, {"prefix", "WIN"}, {"label", "PC Windows"}}));
  EXPECT_FALSE(std::filesystem::exists(in_folder("device.bak")));

  Outcome second = device_info(posix_file_system());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), first.value());
}

TEST_F(DeviceRecordTest, ADamagedRecordIsAnErrorAndIsNeverReplaced) {
  // Three kinds of damage: JSON cut off midway, valid JSON that is not an object, and a complete
  // object whose id is empty.
  for (const char* damaged : {R"({"id":"a","platfo)", R"(["a"])", R"({"id":"","platform":"windows","prefix":"WIN","label":"x"})"}) {
    SCOPED_TRACE(damaged);
    put(kDeviceFile, damaged);
    Outcome answer = device_info(posix_file_system());
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().starts_with("Donnée locale illisible : ")) << answer.error();
    // The damaged bytes must stay, since writing a fresh record over them would give the
    // installation a new identity.
    EXPECT_EQ(bytes_of(in_folder(kDeviceFile)), damaged);
  }
}

// Two first calls at once, from two threads or from two running copies of the
// program over one folder, give the installation one identity.
TEST_F(DeviceRecordTest, ConcurrentFirstCallsGiveOneId) {
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that their first calls overlap instead of
  // the first thread finishing alone.
  std::barrier start(kThreads);
  // Slots start as refusals, so one that was not filled fails the check below. Each thread writes
  // only its own slot, and the joins come before the reads, so no lock is needed.
  std::vector<Outcome> answers(kThreads, Outcome::refusal("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = device_info(posix_file_system());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const Outcome& answer : answers) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    ids.insert(answer.value()["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(DeviceRecordTest, ConcurrentFirstCallsFromTwoProgramsGiveOneId) {
  constexpr int kPrograms = 4;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Without the folder every round is a first call again; otherwise later rounds would just read
    // the first round's record.
    std::filesystem::remove_all(folder_);
    // Nothing is written to go: closing its last write end is the starting signal. Each child
    // therefore closes the copy it inherited, or its own read would never reach end of file.
    int go[2], ids[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ids), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kPrograms; ++i) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char signal;
        if (::read(go[0], &signal, 1) != 0) _exit(2);  // released when the parent closes its end
        Outcome answer = device_info(posix_file_system());
        if (!answer.ok()) _exit(3);
        std::string id = answer.value()["id"].get<std::string>() + "\n";
        // An id and its newline are 37 bytes, sent in one write short enough for a pipe to keep
        // whole, so the children's lines do not mix. _exit leaves without running the test
        // program's exit handlers, and codes 2, 3 and 4 tell which step failed.
        _exit(::write(ids[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 4);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(ids[1]);
    ::close(go[1]);
    // Waiting before reading cannot block the children, because four short lines fit in the pipe's
    // buffer.
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string text;
    char buffer[256];
    // The loop ends at end of file, which needs the parent's own write end closed as well as the
    // children gone.
    for (ssize_t n; (n = ::read(ids[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(ids[0]);
    std::set<std::string> distinct;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) distinct.insert(line);
    EXPECT_EQ(distinct.size(), 1u) << text;
  }
}

}  // namespace
}  // namespace ondrix::testing
