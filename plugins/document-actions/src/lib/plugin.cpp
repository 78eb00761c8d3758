#include "plugin.h"

#include <algorithm>

namespace ondrix::document_actions {
namespace {

const std::vector<std::string> kCommands = {"save_pdf",      "print_pdf",   "share_pdf",   "save_file",
                                            "open_document", "save_backup", "sync_network"};

// "save_pdf" -> "save-pdf": the permission names use hyphens.
std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

PluginManifest manifest() {
  PluginManifest m{.name = kName, .commands = kCommands, .permissions = {}, .sets = {}};
  for (const auto& command : kCommands) {
    m.permissions.push_back({.id = "allow-" + hyphenated(command), .allow = {command}, .deny = {}});
    m.permissions.push_back({.id = "deny-" + hyphenated(command), .allow = {}, .deny = {command}});
  }
  m.sets.push_back({.id = "default",
                    .permissions = {"allow-save-backup", "allow-save-file", "allow-open-document", "allow-save-pdf",
                                    "allow-share-pdf", "allow-print-pdf", "allow-sync-network"}});
  return m;
}

// The command bodies arrive with the document output; until then no command
// is taken and the shell answers that it is not found.
bool handle(Invoke&) { return false; }

}  // namespace

Plugin plugin() { return Plugin{manifest(), handle}; }

}  // namespace ondrix::document_actions
