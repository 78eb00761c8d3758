#pragma once

#include "lib/base/outcome.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ondrix {

// Answers one call of the page exactly once. The first answer wins; a reply
// dropped unanswered (a task that died, a handler that forgot) still settles
// the page's promise so that nothing waits for ever.
class Reply {
 public:
  using Sink = std::function<void(const Outcome&)>;

  explicit Reply(std::string command, Sink sink)
      : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

  void send(const Outcome& outcome) const { state_->send(outcome); }

 private:
  struct State {
    State(std::string command, Sink sink) : command(std::move(command)), sink(std::move(sink)) {}
    ~State() {
      if (!answered.load()) {
        sink(Outcome::refusal("Command " + command + " ended without an answer"));
      }
    }
    void send(const Outcome& outcome) {
      if (!answered.exchange(true)) sink(outcome);
    }
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// The page sends either one JSON object of arguments or raw bytes.
struct Payload {
  bool bytes = false;
  nlohmann::json args = nlohmann::json::object();
};

// One call of the page through the bridge, as the shell hands it to the
// application's command handler or to a plugin.
struct Invoke {
  std::string name;
  std::string window;
  Payload payload;
  Reply reply;
};

}  // namespace ondrix
