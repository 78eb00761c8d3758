#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>

namespace ondrix {

// What a command gives back to the page: one JSON value, or one text that the
// page receives as the bare rejection of its promise.
class Outcome {
 public:
  static Outcome answer(nlohmann::json value) { return Outcome(true, std::move(value), {}); }
  // A value already written as JSON text (a company as the store holds it),
  // handed to the page as it is rather than parsed and written again. Shared,
  // so that the answer crosses to the page without one more copy.
  static Outcome answer_text(std::string json_text) {
    Outcome outcome(true, nullptr, {});
    outcome.text_ = std::make_shared<const std::string>(std::move(json_text));
    return outcome;
  }
  static Outcome refusal(std::string text) { return Outcome(false, nullptr, std::move(text)); }

  bool ok() const noexcept { return ok_; }
  // Of an answer given as text, the value it writes, parsed on first asking
  // (the bridge hands on the text itself and never asks).
  const nlohmann::json& value() const {
    if (text_ && value_.is_null()) value_ = nlohmann::json::parse(*text_);
    return value_;
  }
  // The answer's JSON text when it was given as text, else none.
  const std::shared_ptr<const std::string>& text() const noexcept { return text_; }
  const std::string& error() const noexcept { return error_; }

 private:
  Outcome(bool ok, nlohmann::json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}

  bool ok_;
  mutable nlohmann::json value_;
  std::shared_ptr<const std::string> text_;
  std::string error_;
};

}  // namespace ondrix
