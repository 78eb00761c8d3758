#pragma once

#include "invoke.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace ondrix {

// Thrown when an argument cannot be extracted; its text is the refusal the
// page receives, and the command's body never runs.
class ArgumentRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The shell's refusal of an argument of the wrong type or form.
std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& description);

// Reads the arguments of one call by key, in the shell's refusal wording.
class Arguments {
 public:
  Arguments(std::string command, const Payload& payload);
  // Over a payload the command owns, so that `take_text` can move out of it.
  Arguments(std::string command, Payload& payload);

  std::string text(const std::string& key) const;
  // A text of at most `most` bytes, refused before it is copied: what a
  // command does with a longer one would only cost the host its memory.
  std::string text(const std::string& key, std::size_t most) const;
  bool boolean(const std::string& key) const;
  // A JSON value nested at most kOutsideJsonDepth deep.
  nlohmann::json value(const std::string& key) const;
  // A whole store on its way back to its file (the company, the support
  // store), nested at most as deep as a file the host wrote (the bridge bounds
  // it): one an earlier version wrote deeper than kOutsideJsonDepth must still
  // save.
  nlohmann::json stored_value(const std::string& key) const;
  // The same value moved out of a payload the command owns, so that a
  // company is never held twice; a copy over a payload it does not own.
  nlohmann::json take_stored_value(const std::string& key);
  std::optional<std::string> optional_text(const std::string& key) const;
  // The text itself rather than a copy where the command keeps it (a backup
  // of several hundred megabytes); a copy over a payload it does not own.
  std::string take_text(const std::string& key);

 private:
  const nlohmann::json* find(const std::string& key) const;
  const nlohmann::json& require(const std::string& key) const;
  [[noreturn]] void invalid(const std::string& key, const nlohmann::json& found,
                            const char* expected) const;
  [[noreturn]] void invalid(const std::string& key, const std::string& description) const;

  std::string command_;
  const Payload& payload_;
  Payload* owned_ = nullptr;
};

}  // namespace ondrix
