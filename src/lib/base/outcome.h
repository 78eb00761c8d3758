#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace ondrix {

// What a command gives back to the page: one JSON value, or one text that the
// page receives as the bare rejection of its promise.
class Outcome {
 public:
  static Outcome answer(nlohmann::json value) { return Outcome(true, std::move(value), {}); }
  static Outcome refusal(std::string text) { return Outcome(false, nullptr, std::move(text)); }

  bool ok() const noexcept { return ok_; }
  const nlohmann::json& value() const noexcept { return value_; }
  const std::string& error() const noexcept { return error_; }

 private:
  Outcome(bool ok, nlohmann::json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}

  bool ok_;
  nlohmann::json value_;
  std::string error_;
};

}  // namespace ondrix
