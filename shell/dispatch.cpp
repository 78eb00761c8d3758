/*
 * Routes a call by its name: plain names go to the application, and names starting with "plugin:"
 * must pass the permission table before their plugin is looked up. A handler that returns false
 * has not answered, so the dispatcher sends the refusal.
 */
#include "dispatch.h"

#include "refusals.h"

namespace ondrix {
namespace {

std::vector<PluginManifest> manifests_of(const std::vector<Plugin>& plugins) {
  std::vector<PluginManifest> out;
  for (const auto& p : plugins) out.push_back(p.manifest);
  return out;
}

}  // namespace

Dispatcher::Dispatcher(std::vector<Plugin> plugins, std::vector<Capability> capabilities, CommandHandler application)
    : acl_(Acl::resolve(manifests_of(plugins), capabilities)), application_(std::move(application)) {
  // The handles are moved only now, after acl_ was resolved from the manifests. If two plugins
  // share a name, emplace keeps the first.
  for (auto& p : plugins) plugins_.emplace(p.manifest.name, std::move(p.handle));
}

void Dispatcher::dispatch(Invoke invoke) const {
  static const std::string kPluginPrefix = "plugin:";
  if (invoke.name.rfind(kPluginPrefix, 0) != 0) {
    if (!application_(invoke)) invoke.reply.send(Outcome::refusal(command_not_found(invoke.name)));
    return;
  }
  if (!acl_.allows(invoke.name, invoke.window)) {
    invoke.reply.send(Outcome::refusal(command_not_allowed(invoke.name)));
    return;
  }
  auto bar = invoke.name.find('|');
  // For "plugin:fs|read" the prefix is 7 long and the bar is at 9, so substr(7, 2) gives "fs".
  auto plugin = plugins_.find(invoke.name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size()));
  if (plugin == plugins_.end() || !plugin->second(invoke)) {
    invoke.reply.send(Outcome::refusal(command_not_found(invoke.name)));
  }
}

}  // namespace ondrix
