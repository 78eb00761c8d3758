#include "lib/json/json_equal.h"

namespace ondrix {

namespace {

enum class NumberKind { NonNegativeInteger, NegativeInteger, FloatingPoint };

// A value built in code is a signed integer even when it is not negative, so
// the kind is read from the value rather than from nlohmann's storage type.
NumberKind number_kind(const nlohmann::json& n) {
  if (n.is_number_float()) return NumberKind::FloatingPoint;
  if (n.is_number_unsigned() || n.get<std::int64_t>() >= 0) return NumberKind::NonNegativeInteger;
  return NumberKind::NegativeInteger;
}

bool numbers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  NumberKind kind = number_kind(a);
  if (kind != number_kind(b)) return false;
  switch (kind) {
    case NumberKind::FloatingPoint: return a.get<double>() == b.get<double>();
    case NumberKind::NonNegativeInteger: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case NumberKind::NegativeInteger: return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  return false;
}

}  // namespace

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace ondrix
