/*
 * Turns capabilities into a table from full command address to window patterns, then answers
 * lookups from it. Resolving first gathers allows and denies separately, expanding sets into
 * permissions, and then subtracts one from the other. A malformed or unknown grant throws, so no
 * partial table is returned.
 */
#include "acl.h"

#include <stdexcept>

namespace ondrix {
namespace {

std::string address(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command;
}

bool pattern_matches(const std::string& pattern, const std::string& label) {
  return pattern == "*" || pattern == label;
}

const PluginManifest& plugin_named(const std::vector<PluginManifest>& plugins, const std::string& name) {
  for (const auto& p : plugins) {
    if (p.name == name) return p;
  }
  throw std::invalid_argument("unknown plugin in capability: " + name);
}

// Expands one "<plugin>:<id>" grant into the permissions it stands for.
void expand(const PluginManifest& plugin, const std::string& id, std::vector<const Permission*>& out) {
  // Sets are searched before permissions, so a set wins when both carry the id. Members may be
  // sets themselves, and the recursion needs them to be free of cycles.
  for (const auto& set : plugin.sets) {
    if (set.id == id) {
      for (const auto& member : set.permissions) expand(plugin, member, out);
      return;
    }
  }
  for (const auto& permission : plugin.permissions) {
    if (permission.id == id) {
      out.push_back(&permission);
      return;
    }
  }
  throw std::invalid_argument("unknown permission in capability: " + plugin.name + ":" + id);
}

}  // namespace

Acl Acl::resolve(const std::vector<PluginManifest>& plugins, const std::vector<Capability>& capabilities) {
  std::map<std::string, std::set<std::string>> allowed, denied;
  for (const auto& capability : capabilities) {
    for (const auto& grant : capability.permissions) {
      // Splits at the first colon: "document-actions:default" gives the plugin "document-actions"
      // and the id "default".
      auto colon = grant.find(':');
      if (colon == std::string::npos) throw std::invalid_argument("malformed permission: " + grant);
      const PluginManifest& plugin = plugin_named(plugins, grant.substr(0, colon));
      // These pointers lead into the caller's manifests and are used only within this call.
      std::vector<const Permission*> permissions;
      expand(plugin, grant.substr(colon + 1), permissions);
      for (const Permission* p : permissions) {
        for (const auto& c : p->allow) allowed[address(plugin.name, c)].insert(capability.windows.begin(), capability.windows.end());
        for (const auto& c : p->deny) denied[address(plugin.name, c)].insert(capability.windows.begin(), capability.windows.end());
      }
    }
  }
  Acl acl;
  // Subtraction waits until all capabilities are read, so their order does not matter. A command
  // without denies gets an empty set from denied[command], and nothing is erased.
  for (auto& [command, windows] : allowed) {
    for (const auto& w : denied[command]) windows.erase(w);
    // A command left with no window is dropped, so commands() does not list it.
    if (!windows.empty()) acl.allowed_.emplace(command, std::move(windows));
  }
  return acl;
}

// Takes the full address, such as "plugin:document-actions|save_pdf"; a command not in the table
// is refused.
bool Acl::allows(const std::string& command, const std::string& window) const {
  auto found = allowed_.find(command);
  if (found == allowed_.end()) return false;
  for (const auto& pattern : found->second) {
    if (pattern_matches(pattern, window)) return true;
  }
  return false;
}

std::vector<std::string> Acl::commands() const {
  std::vector<std::string> out;
  for (const auto& [command, windows] : allowed_) out.push_back(command);
  return out;
}

}  // namespace ondrix
