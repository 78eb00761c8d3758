#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ondrix {

// A permission allows or denies named commands of its plugin.
struct Permission {
  std::string id;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string id;
  std::vector<std::string> permissions;
};

struct PluginManifest {
  std::string name;
  std::vector<std::string> commands;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

// Grants, to the windows whose labels match, permissions or sets named
// "<plugin>:<id>".
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

// The resolved table of plugin commands, each bound to the window patterns
// that may call it. Deny wins over allow.
class Acl {
 public:
  static Acl resolve(const std::vector<PluginManifest>& plugins, const std::vector<Capability>& capabilities);

  bool allows(const std::string& command, const std::string& window) const;
  std::vector<std::string> commands() const;

 private:
  std::map<std::string, std::set<std::string>> allowed_;
};

}  // namespace ondrix
