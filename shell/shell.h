#pragma once

#include "context.h"
#include "dispatch.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ondrix {

// Exit code of every start-up failure.
inline constexpr int kStartupFailure = 101;

class ShellBuilder {
 public:
  ShellBuilder& plugin(Plugin plugin);
  ShellBuilder& invoke_handler(CommandHandler handler);

  // Opens the window and runs the event loop on the calling thread until the
  // window closes; answers the process's exit code. With "--automation" among
  // the arguments a WebDriver session may drive the window; never otherwise.
  int run(const ShellContext& context, int argc, char** argv);

 private:
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
};

// Sends an event to the page's listeners; callable from any thread, delivered
// on the UI thread.
void emit_event(const std::string& event, const nlohmann::json& payload);

// Ends the event loop, so that the program exits with code 0; callable from
// any thread.
void request_exit();

}  // namespace ondrix
