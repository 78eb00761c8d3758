#pragma once

#include "command_args.h"
#include "invoke.h"
#include "lib/app/runtime.h"
#include "lib/base/outcome.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

// Where a command's body runs: on a worker, or on the blocking pool when it
// waits on the disk or on another process.
enum class Pool { Worker, Blocking };

struct Command {
  std::string name;
  Pool pool;
  // Over the call's own payload, so that a body can move a whole company out
  // of it rather than copy it.
  std::function<Outcome(Arguments&)> body;
};

// The application's handler of its own named commands. It matches the name
// exactly, starts the command detached and returns at once.
class CommandRouter {
 public:
  CommandRouter(std::vector<Command> commands, std::function<Runtime&()> runtime);

  // False when the name is not one of the application's commands.
  bool take(Invoke& invoke) const;

 private:
  std::unordered_map<std::string, Command> commands_;
  std::function<Runtime&()> runtime_;
};

// Runs one body and turns whatever it does into the command's one answer.
Outcome run_body(const Command& command, Payload payload);

}  // namespace ondrix
