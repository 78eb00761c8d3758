/*
 * Turns a named call into a task on one of the runtime's pools and sends the body's outcome
 * through the call's reply. Exceptions from a body end in run_body, as refusals.
 */
#include "lib/app/command_router.h"

#include <exception>

namespace ondrix {

CommandRouter::CommandRouter(std::vector<Command> commands, std::function<Runtime&()> runtime)
    : runtime_(std::move(runtime)) {
  for (auto& command : commands) {
    // Copied first, since the command itself is moved in the same call; emplace keeps the first of
    // two equal names.
    std::string name = command.name;
    commands_.emplace(std::move(name), std::move(command));
  }
}

Outcome run_body(const Command& command, Payload payload) {
  try {
    Arguments args(command.name, payload);
    return command.body(args);
  } catch (const ArgumentRefusal& refusal) {
    return Outcome::refusal(refusal.what());
  } catch (const std::exception& e) {
    return Outcome::refusal("La commande " + command.name + " a échoué : " + e.what());
  } catch (...) {
    return Outcome::refusal("La commande " + command.name + " a échoué");
  }
}

bool CommandRouter::take(Invoke& invoke) const {
  auto found = commands_.find(invoke.name);
  if (found == commands_.end()) return false;
  const Command& command = found->second;
  Runtime& runtime = runtime_();
  // The command is captured by reference into commands_, so the router must outlive the tasks it
  // posts.
  auto run = [&command, payload = std::move(invoke.payload), reply = invoke.reply]() mutable {
    reply.send(run_body(command, std::move(payload)));
  };
  if (command.pool == Pool::Blocking) {
    runtime.workers.post([&runtime, run = std::move(run)]() mutable { runtime.blocking.post(std::move(run)); });
  } else {
    runtime.workers.post(std::move(run));
  }
  return true;
}

}  // namespace ondrix
