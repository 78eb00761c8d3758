/*
 * Reads single members out of JSON records without throwing on a wrong type, and shapes computed
 * numbers for writing back. The readers go through member, which yields a pointer into the record,
 * and then test the type before converting. References returned point into the record or to a
 * static empty value, so they last no longer than the record does.
 */
#include "lib/json/record_reading.h"

#include <cmath>

namespace ondrix {

using nlohmann::json;

const json* member(const json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

const std::string& text_of(const json& record, const char* key) {
  static const std::string kEmpty;
  const json* value = member(record, key);
  return value && value->is_string() ? value->get_ref<const std::string&>() : kEmpty;
}

std::optional<double> number_of(const json& record, const char* key) {
  const json* value = member(record, key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> integer_of(const json& record, const char* key) {
  const json* value = member(record, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Unsigned values leave first: one above the signed 64-bit maximum would turn negative in the
  // signed read below.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const std::int64_t number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

bool is_true(const json& record, const char* key) {
  const json* value = member(record, key);
  return value && value->is_boolean() && value->get<bool>();
}

const json& collection(const json& record, const char* key) {
  static const json kEmpty = json::array();
  const json* value = member(record, key);
  return value && value->is_array() ? *value : kEmpty;
}

// 0.125 to 2 decimals is scaled to 12.5, rounded to 13 and returned as 0.13.
double round_to(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

json computed_number(double x) {
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  // Within this bound the cast to a signed 64-bit integer is exact and cannot overflow; 5.5 and
  // larger values stay floating point.
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) <= kExactIntegers) {
    return json(static_cast<std::int64_t>(x));
  }
  return json(x);
}

}  // namespace ondrix
