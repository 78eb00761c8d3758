#pragma once

#include "acl.h"
#include "invoke.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ondrix {

// A handler takes a call and answers it through its reply, or returns false
// when the command is not one of its own.
using CommandHandler = std::function<bool(Invoke&)>;

struct Plugin {
  PluginManifest manifest;
  CommandHandler handle;
};

// Sends each call of the page to the application's handler, or, for
// "plugin:<plugin>|<command>", through the permission table to its plugin.
class Dispatcher {
 public:
  Dispatcher(std::vector<Plugin> plugins, std::vector<Capability> capabilities, CommandHandler application);

  void dispatch(Invoke invoke) const;

 private:
  std::map<std::string, CommandHandler> plugins_;
  Acl acl_;
  CommandHandler application_;
};

}  // namespace ondrix
