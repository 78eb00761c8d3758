#pragma once

#include "dispatch.h"
#include "document_request.h"

#include <functional>

namespace ondrix::document_actions {

inline constexpr const char* kName = "document-actions";

using Job = std::function<void()>;

// Where the plugin runs its work: its commands on the async workers, the
// desktop action on the blocking pool, so that no worker waits on a dialog.
struct Services {
  std::function<void(Job)> on_worker;
  std::function<void(Job)> on_blocking_pool;
  DocumentAction action;
};

// The plugin's seven commands, one allow and one deny permission each, and
// the set "default" that grants all seven.
PluginManifest manifest();

// The plugin: its manifest, and the handler that starts each of its commands
// on a worker and returns at once.
Plugin plugin(Services services);

}  // namespace ondrix::document_actions
