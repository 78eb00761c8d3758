#include "print_queue.h"

#include "action_texts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace ondrix::document_actions {
namespace {

// Runs the program found on the search path with the arguments as given, its
// input and output on the null device; answers its exit status, or nothing
// when it could not be started or waited for.
std::optional<int> run_quietly(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::nullopt;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Problem print_on_default_queue(const std::filesystem::path& file) {
  std::optional<int> status = run_quietly({"lp", "--", file.string()});
  if (!status) return texts::kServiceDidNotStart;
  if (*status != 0) return texts::kCouldNotOpenOrPrint;
  return std::nullopt;
}

}  // namespace ondrix::document_actions
