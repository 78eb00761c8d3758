/*
 * Builds the plugin's manifest and the handler that carries a call from the page to its answer.
 * The handler recognises the command and queues a worker job, which reads the arguments and either
 * replies at once or passes a request on to the blocking pool. There the action runs under a guard
 * that holds the reply, so a request that never finishes is still answered.
 */
#include "plugin.h"

#include "action_texts.h"
#include "document_commands.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace ondrix::document_actions {
namespace {

// "save_pdf" -> "save-pdf": the permission names use hyphens.
std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

}  // namespace

PluginManifest manifest() {
  const std::vector<std::string>& commands = command_names();
  PluginManifest m{.name = kName, .commands = commands, .permissions = {}, .sets = {}};
  for (const auto& command : commands) {
    m.permissions.push_back({.id = "allow-" + hyphenated(command), .allow = {command}, .deny = {}});
    m.permissions.push_back({.id = "deny-" + hyphenated(command), .allow = {}, .deny = {command}});
  }
  m.sets.push_back({.id = "default",
                    .permissions = {"allow-save-backup", "allow-save-file", "allow-open-document", "allow-save-pdf",
                                    "allow-share-pdf", "allow-print-pdf", "allow-sync-network"}});
  return m;
}

namespace {

// The payload is the command's own: its file moves into the request uncopied.
CommandStep prepare(const std::string& command, Payload& payload) {
  // A refused argument reaches the page in its own words; other standard exceptions are wrapped in
  // a sentence naming the command.
  try {
    return prepare_command(command, Arguments(command, payload));
  } catch (const ArgumentRefusal& refusal) {
    return Outcome::refusal(refusal.what());
  } catch (const std::exception& e) {
    return Outcome::refusal("La commande " + command + " a échoué : " + e.what());
  }
}

// Answers "Action Windows interrompue" unless the action answered first: a
// fault inside the action, or a blocking task dropped before it ran.
class InterruptionGuard {
 public:
  explicit InterruptionGuard(Reply reply) : reply_(std::move(reply)) {}
  // Sends on every path, even after the action has answered, so it relies on the reply keeping its
  // first answer.
  ~InterruptionGuard() { reply_.send(Outcome::refusal(texts::kActionInterrupted)); }
  const Reply& reply() const { return reply_; }

 private:
  Reply reply_;
};

void await_document_action(const Services& services, DocumentActionRequest request, Reply reply) {
  // A std::function job must be copyable. Sharing the guard lets copies of the job hold one guard,
  // which answers when the last of them is gone.
  auto guard = std::make_shared<InterruptionGuard>(std::move(reply));
  services.on_blocking_pool([action = services.action, request = std::move(request), guard] {
    try {
      guard->reply().send(action(request));
    } catch (...) {
      // The guard answers.
    }
  });
}

}  // namespace

Plugin plugin(Services services) {
  // Queued jobs share the services, so these outlive the handler if it is destroyed first.
  auto shared = std::make_shared<const Services>(std::move(services));
  auto handle = [shared](Invoke& invoke) {
    // "plugin:document-actions|save_pdf" becomes "save_pdf". Without a "|", npos + 1 wraps to 0
    // and the whole name is kept.
    std::string command = invoke.name.substr(invoke.name.find('|') + 1);
    const auto& names = command_names();
    if (std::find(names.begin(), names.end(), command) == names.end()) return false;
    // The payload is moved out only once the name is known to be ours; a call answered with false
    // keeps its payload.
    shared->on_worker([shared, command, payload = std::move(invoke.payload), reply = invoke.reply]() mutable {
      CommandStep step = prepare(command, payload);
      if (auto* answer = std::get_if<Outcome>(&step)) {
        reply.send(*answer);
        return;
      }
      await_document_action(*shared, std::move(std::get<DocumentActionRequest>(step)), reply);
    });
    return true;
  };
  return Plugin{manifest(), handle};
}

}  // namespace ondrix::document_actions
