#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ondrix {

// The error text of a step that failed, or nothing when it succeeded.
using Problem = std::optional<std::string>;

// A value, or the error text that took its place.
template <class T>
class Fallible {
 public:
  static Fallible of(T value) { return Fallible(std::move(value), {}); }
  static Fallible failure(std::string error) { return Fallible(std::nullopt, std::move(error)); }

  bool ok() const noexcept { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const noexcept { return error_; }

 private:
  Fallible(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}

  std::optional<T> value_;
  std::string error_;
};

}  // namespace ondrix
